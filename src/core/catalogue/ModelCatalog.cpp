/*
 * Keeps the built-in and custom model lists plus an on/off flag per id, and applies each change to
 * memory and to the stored preferences. loadAllModels fills all three from storage and must run
 * before the other calls. Toggling, deleting and saving then edit the lists and flags, write
 * preferences and call _reloadModelsListInChatToolbar so that views reload. A missing flag counts
 * as on, and the last-enabled checks rely on that.
 */
#include "core/catalogue/ModelCatalog.h"

#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"

#include <QDateTime>

void ModelCatalog::loadAllModels()
{
    m_defaultModels = AIModel::getDefaultModels();
    m_customModels = AIModel::getCustomModels();
    m_flags.clear();
    for (const QList<AIModel> *list : {&m_defaultModels, &m_customModels}) {
        for (const AIModel &model : *list)
            m_flags.insert(model.id(), Prefs::modelEnabled(model.id()).value());
    }
    // This rescue flag is set only in memory; no preference is written here.
    if (onCount() == 0) {
        if (const auto model = AIModel::switchOnFirstModel(m_defaultModels, m_customModels))
            m_flags.insert(model->id(), true);
    }
}

std::optional<AIModel> ModelCatalog::findModel(const QString &id) const
{
    // Built-in models are searched first, so a custom model with the same id is never returned.
    for (const QList<AIModel> *list : {&m_defaultModels, &m_customModels}) {
        for (const AIModel &model : *list) {
            if (model.id() == id)
                return model;
        }
    }
    return std::nullopt;
}

int ModelCatalog::onCount() const
{
    // Only listed models count: a flag may outlive its model.
    int count = 0;
    for (const QList<AIModel> *list : {&m_defaultModels, &m_customModels}) {
        for (const AIModel &model : *list)
            count += isOn(model.id()) ? 1 : 0;
    }
    return count;
}

bool ModelCatalog::_toggleModel(const QString &id, bool on)
{
    // Only switching off a model that is on can be refused. Switching a model on, or switching off
    // one that is already off, always goes ahead and is stored.
    if (!on && isOn(id) && onCount() <= 1)
        return false;
    m_flags.insert(id, on);
    Prefs::modelEnabled(id).set(on);
    _reloadModelsListInChatToolbar();
    return true;
}

bool ModelCatalog::_deleteCustomModel(const AIModel &model)
{
    if (!canDeleteCustomModel())
        return false;
    // An unlisted record returns false before any flag or preference is touched.
    const qsizetype at = m_customModels.indexOf(model);
    if (at < 0)
        return false;
    m_customModels.removeAt(at);
    m_flags.remove(model.id());
    Prefs::modelEnabled(model.id()).remove();
    _saveCustomModels();
    return true;
}

ModelForm ModelCatalog::formFor(const std::optional<AIModel> &model, DialogMode mode)
{
    ModelForm form = model ? ModelForm::fromModel(*model) : ModelForm();
    if (model && mode == DialogMode::duplicate)
        form.displayName = model->productName() + QStringLiteral(" Copy");
    return form;
}

ModelCatalog::SaveResult ModelCatalog::saveModel(const ModelForm &form, DialogMode mode, const QString &editedId)
{
    SaveResult result;
    result.errors = form.validate();
    if (!result.errors.isEmpty())
        return result;

    // Edit replaces the first custom model with editedId and keeps that id. When no model has it,
    // the result holds neither a model nor errors, and nothing is stored.
    if (mode == DialogMode::edit) {
        const AIModel record = form.toModel(editedId);
        for (AIModel &model : m_customModels) {
            if (model.id() == editedId) {
                model = record;
                result.model = record;
                break;
            }
        }
        if (!result.model)
            return result;
    } else {
        const AIModel record = form.toModel(newCustomId());
        m_customModels.append(record);
        m_flags.insert(record.id(), true);
        result.model = record;
    }
    _saveCustomModels();
    // Only add mode writes the enabled preference. An edit keeps the stored flag, and a duplicate
    // is on through its in-memory flag.
    if (mode == DialogMode::add)
        Prefs::modelEnabled(result.model->id()).set(true);
    return result;
}

ModelCatalog::AddManyResult ModelCatalog::addModels(const ModelForm &form,
                                                    const QList<std::pair<QString, QString>> &modelIds)
{
    AddManyResult result;
    if (modelIds.isEmpty())
        return result;
    for (const auto &[modelId, name] : modelIds) {
        ModelForm one = form;
        one.modelId = modelId;
        // Each entry is validated on its own, and an empty name falls back to the model id.
        one.displayName = name.isEmpty() ? modelId : name;
        result.errors = one.validate();
        if (!result.errors.isEmpty()) {
            // A failing entry undoes the records appended for earlier entries, so the lists and
            // flags are as they were and nothing is stored. Only that entry's errors are returned.
            for (const AIModel &added : std::as_const(result.models)) {
                m_customModels.removeOne(added);
                m_flags.remove(added.id());
            }
            result.models.clear();
            return result;
        }
        const AIModel record = one.toModel(newCustomId());
        m_customModels.append(record);
        m_flags.insert(record.id(), true);
        result.models.append(record);
    }
    // One write of the list; the key goes to the secret store once per model.
    _saveCustomModels();
    // The per-model flag writes are made while this batch is in scope.
    AppSetting::Batch batch;
    for (const AIModel &added : std::as_const(result.models))
        Prefs::modelEnabled(added.id()).set(true);
    return result;
}

bool ModelCatalog::_saveCustomModels()
{
    // Views are notified even when storing fails; the caller learns of the failure only from the
    // return value.
    const bool stored = AIModel::saveCustomModels(m_customModels);
    _reloadModelsListInChatToolbar();
    return stored;
}

void ModelCatalog::_reloadModelsListInChatToolbar()
{
    AIModel::notifyModelsChanged();
}

QString ModelCatalog::newCustomId() const
{
    // Two models added within one millisecond (a script) must not share an id: the id keys
    // the model's flag and the chats that remember it.
    qint64 millis = QDateTime::currentMSecsSinceEpoch();
    auto taken = [this](const QString &id) { return m_flags.contains(id) || findModel(id).has_value(); };
    // Example: if custom_1000 is taken, custom_1001 is tried next, and so on until an id is free.
    // An id known only through its flag also counts as taken.
    while (taken(QStringLiteral("custom_") + QString::number(millis)))
        ++millis;
    return QStringLiteral("custom_") + QString::number(millis);
}
