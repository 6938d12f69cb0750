/*
 * Keeps the catalogue's enabled models and the selected one, both empty until first filled, and
 * emits changed() when either moves. loadModels() refreshes the list and swaps in the selection's
 * new record. selectRemembered() and selectById() walk the fallback chain down to select(). pick()
 * stores a user's choice only after select() took it. m_listener holds the catalogue listener's
 * handle, with -1 meaning none is registered.
 */
#include "core/workspace/ModelChoice.h"

#include "core/platform/Logging.h"
#include "core/settings/Prefs.h"

#include <algorithm>

ModelChoice::ModelChoice(QObject *parent)
    : QObject(parent)
{
}

ModelChoice::~ModelChoice()
{
    // Unregisters from the catalogue so no change callback can reach a destroyed object.
    stopListening();
}

void ModelChoice::loadModels()
{
    m_models = AIModel::getAllEnabledModels();
    // An edit keeps the model's id, so the selection takes the new record here; select()
    // would see the same id and keep the old key and URL.
    if (m_selected) {
        for (const AIModel &model : std::as_const(*m_models)) {
            if (model.id() == m_selected->id()) {
                m_selected = model;
                break;
            }
        }
    }
    emit changed();
}

void ModelChoice::selectRemembered()
{
    // The user's last pick wins while it is still enabled; else the configured chain.
    const QString picked = Prefs::selectedModelId.value();
    // A remembered id whose model has since been disabled counts as absent, so the configured
    // chain takes over instead of selectById() falling to the built-in default.
    const bool pickedEnabled = m_models && std::any_of(m_models->cbegin(), m_models->cend(),
                                                       [&](const AIModel &m) { return m.id() == picked; });
    selectById(!picked.isEmpty() && pickedEnabled ? picked : Prefs::currentModelId());
}

void ModelChoice::selectById(const QString &id)
{
    if (!m_models || m_models->isEmpty()) {
        Logging::line(lcChat, QStringLiteral("Cannot update model: models list is empty or null"));
        return;
    }
    const AIModel *found = nullptr;
    for (const AIModel &model : std::as_const(*m_models)) {
        if (model.id() == id) {
            found = &model;
            break;
        }
    }
    if (!found) {
        for (const AIModel &model : std::as_const(*m_models)) {
            if (model.id() == Prefs::builtInDefaultModelId()) {
                found = &model;
                break;
            }
        }
    }
    // Example: an id that no enabled model has, with the built-in default also disabled, ends at
    // the first model in the list.
    select(found ? *found : m_models->first());
}

void ModelChoice::select(const AIModel &model)
{
    if (model.id().isEmpty()) {
        Logging::line(lcChat, QStringLiteral("Cannot update model: model ID is null or empty"));
        return;
    }
    // The same id means no change and no signal, even when the passed record differs; edited
    // records come in through loadModels().
    if (!m_selected || m_selected->id() != model.id()) {
        m_selected = model;
        emit changed();
    }
}

void ModelChoice::pick(const AIModel &model)
{
    select(model);
    // select() refuses an empty id, so such an id is never written to the preference.
    if (m_selected && m_selected->id() == model.id())
        Prefs::selectedModelId.set(model.id());
}

bool ModelChoice::ensureSelected()
{
    if (m_selected)
        return true;
    Logging::line(lcChat, QStringLiteral("Cannot send message: No model selected"));
    selectRemembered();
    if (!m_selected && m_models && !m_models->isEmpty()) {
        m_selected = m_models->first();
        emit changed();
    }
    return m_selected.has_value();
}

void ModelChoice::listenToCatalogue(std::function<void()> onChange)
{
    // A second call while registered is ignored and keeps the first callback.
    if (m_listener >= 0)
        return;
    m_listener = AIModel::addModelsChangedListener(this, std::move(onChange));
}

void ModelChoice::stopListening()
{
    if (m_listener < 0)
        return;
    AIModel::removeModelsChangedListener(m_listener);
    m_listener = -1;
}
