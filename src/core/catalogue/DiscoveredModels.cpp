/*
 * Presents a fetched model list as checkable rows. Ticks are kept in a set of model ids, not rows,
 * so a tick follows its id, and setModels resets the view and clears every tick. setData is the
 * only place ticks change and it emits dataChanged; setChecked goes through it, and checkedModels
 * reads the same set.
 */
#include "core/catalogue/DiscoveredModels.h"

void DiscoveredModels::setModels(const QList<ModelDiscovery::Model> &models)
{
    beginResetModel();
    m_models = models;
    m_checked.clear();
    endResetModel();
}

int DiscoveredModels::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_models.size());
}

QString DiscoveredModels::shownText(const ModelDiscovery::Model &model)
{
    const QString id = ModelDiscovery::shownName(model.id);
    const QString label = ModelDiscovery::shownName(model.displayName);
    if (label.isEmpty() || label == id)
        return id;
    return id + QStringLiteral(" — ") + label;
}

QVariant DiscoveredModels::data(const QModelIndex &index, int role) const
{
    // A row past the end of the list gets an empty variant instead of an out-of-range read.
    if (!index.isValid() || index.row() >= m_models.size())
        return {};
    const ModelDiscovery::Model &model = m_models.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownText(model);
    case Qt::ToolTipRole:
        return ModelDiscovery::shownName(model.id);
    case Qt::CheckStateRole:
        return m_checked.contains(model.id) ? Qt::Checked : Qt::Unchecked;
    case IdRole:
        return model.id;
    default:
        return {};
    }
}

bool DiscoveredModels::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_models.size() || role != Qt::CheckStateRole)
        return false;
    const QString &id = m_models.at(index.row()).id;
    // Any state other than Checked, including PartiallyChecked, unticks. Rows sharing an id tick
    // and untick together because the set is keyed by id.
    if (Qt::CheckState(value.toInt()) == Qt::Checked)
        m_checked.insert(id);
    else
        m_checked.remove(id);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags DiscoveredModels::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void DiscoveredModels::setChecked(const QString &id, bool checked)
{
    // Only the first row with the id goes through setData, so one dataChanged is emitted; an
    // unknown id does nothing.
    for (int row = 0; row < m_models.size(); ++row) {
        if (m_models.at(row).id == id) {
            setData(index(row), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
            return;
        }
    }
}

QList<ModelDiscovery::Model> DiscoveredModels::checkedModels() const
{
    QList<ModelDiscovery::Model> checked;
    for (const ModelDiscovery::Model &model : m_models) {
        if (m_checked.contains(model.id))
            checked.append(model);
    }
    return checked;
}
