#pragma once

#include "core/catalogue/AIModel.h"

#include <QList>
#include <QObject>

#include <optional>

// The workspace's model choice: the enabled models of the catalogue and the selected one.
// The selection follows the chain of remembered models (the user's last pick, configured
// default, built-in default, first enabled); only the user's picks are remembered.
class ModelChoice : public QObject
{
    Q_OBJECT

public:
    explicit ModelChoice(QObject *parent = nullptr);
    ~ModelChoice() override;

    const std::optional<QList<AIModel>> &models() const { return m_models; }
    const std::optional<AIModel> &selected() const { return m_selected; }

    // Reads the enabled models of the catalogue again; the selected model takes its new
    // record (same id, perhaps edited), otherwise the selection is left alone.
    void loadModels();
    // Selects the model the user picked last ("selected_model_id") while it is enabled,
    // else the one the chain of preferences names.
    void selectRemembered();
    // The model of this id; when it is not enabled, the built-in default, else the first.
    void selectById(const QString &id);
    void select(const AIModel &model);
    // The user's own choice: selected, and remembered for the chats that hold nothing yet.
    void pick(const AIModel &model);
    // For a send without a selection: the remembered model, else the first; false when
    // there is no model at all.
    bool ensureSelected();

    // Catalogue changes call `onChange` until stopListening() or destruction.
    void listenToCatalogue(std::function<void()> onChange);
    void stopListening();

signals:
    // The list or the selection changed.
    void changed();

private:
    std::optional<QList<AIModel>> m_models;
    std::optional<AIModel> m_selected;
    int m_listener = -1;
};
