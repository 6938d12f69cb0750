#pragma once

#include "core/providers/ModelDiscovery.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QStringList>

// A fetched model list as the model dialog shows it: one row per model, its name as plain
// text (control characters removed), ticked rows for adding several at once. Search goes
// through a filter proxy over it, so even a list of thousands stays responsive.
class DiscoveredModels : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int IdRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    void setModels(const QList<ModelDiscovery::Model> &models);
    const QList<ModelDiscovery::Model> &models() const { return m_models; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setChecked(const QString &id, bool checked);
    // The ticked models, in list order.
    QList<ModelDiscovery::Model> checkedModels() const;

    // "gpt-4o" or "claude-x — Claude X": the id, then the server's label when it differs.
    static QString shownText(const ModelDiscovery::Model &model);

private:
    QList<ModelDiscovery::Model> m_models;
    QSet<QString> m_checked;
};
