#pragma once

#include "core/catalogue/AIModel.h"
#include "core/catalogue/ModelForm.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The models page's state and steps without widgets: both lists, the on/off flag of every
// model, switching with the last-enabled protection, and adding, editing, duplicating and
// deleting custom models. Every change is stored at once and announced through
// AIModel::notifyModelsChanged. velmora-cli drives the same steps.
class ModelCatalog
{
public:
    enum class DialogMode
    {
        add,
        duplicate,
        edit,
    };

    // The outcome of confirming the model dialog: the stored record, or the failed checks
    // (then nothing was stored).
    struct SaveResult
    {
        std::optional<AIModel> model;
        QList<ModelForm::Error> errors;
    };

    // Reads the built-in list, the custom list and every model's flag; when no listed model
    // is on, the first built-in one is switched on.
    void loadAllModels();

    const QList<AIModel> &defaultModels() const { return m_defaultModels; }
    const QList<AIModel> &customModels() const { return m_customModels; }
    // The model of the id, built-in first.
    std::optional<AIModel> findModel(const QString &id) const;
    // The shown flag: on when the map has none.
    bool isOn(const QString &id) const { return m_flags.value(id, true); }
    // How many listed models are on.
    int onCount() const;

    // Switches a model on or off. Refused (false, nothing changes) when it would switch off
    // the last model that is on.
    bool _toggleModel(const QString &id, bool on);
    // Deleting is refused while at most one model is on, whichever is deleted.
    bool canDeleteCustomModel() const { return onCount() > 1; }
    // Removes the first custom record equal to `model` (after the user confirmed), with its
    // flag, and stores the list; false when refused or not listed.
    bool _deleteCustomModel(const AIModel &model);
    // The form the dialog opens with: the model's fields (the defaults without one); when
    // duplicating, the display name gets " Copy".
    static ModelForm formFor(const std::optional<AIModel> &model, DialogMode mode);
    // Confirms the dialog: checks the form, then adds (new "custom_" id, switched on) or
    // replaces the edited model keeping its id, and stores the custom list.
    SaveResult saveModel(const ModelForm &form, DialogMode mode, const QString &editedId = QString());

    // Adds one custom model per entry of `modelIds` (model id and display name), each with
    // the form's other fields and key, in one store. Nothing is stored when the form
    // (checked with the first id) fails; those errors come back.
    struct AddManyResult
    {
        QList<AIModel> models;
        QList<ModelForm::Error> errors;
    };
    AddManyResult addModels(const ModelForm &form, const QList<std::pair<QString, QString>> &modelIds);

    bool _saveCustomModels();
    static void _reloadModelsListInChatToolbar();

private:
    QString newCustomId() const;

    QList<AIModel> m_defaultModels;
    QList<AIModel> m_customModels;
    QHash<QString, bool> m_flags;
};
