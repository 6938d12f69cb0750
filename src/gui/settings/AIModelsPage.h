#pragma once

#include "core/catalogue/ModelCatalog.h"
#include "gui/settings/ModelDialog.h"

#include <QMessageBox>

#include <QPointer>
#include <QWidget>

class MessageBar;
class QTabWidget;
class QVBoxLayout;

// Settings page 1: the built-in and custom models with their switches, and the custom
// models' add, edit, duplicate and delete. The steps and rules live in ModelCatalog.
class AIModelsPage : public QWidget
{
    Q_OBJECT

public:
    explicit AIModelsPage(QWidget *parent = nullptr);

    const ModelCatalog &catalog() const { return m_catalog; }
    QTabWidget *tabs() const { return m_tabs; }
    // The model dialog or delete confirmation while one is open.
    ModelDialog *modelDialog() const { return m_modelDialog; }
    QMessageBox *deleteConfirmation() const { return m_deleteConfirmation; }

    void loadAllModels();
    void _toggleModel(const QString &id, bool on);
    void _deleteCustomModel(const AIModel &model);
    void _duplicateCustomModel(const AIModel &model);
    void _showModelDialog(const std::optional<AIModel> &model, bool duplicate);

private:
    void redraw();
    QWidget *buildCard(const AIModel &model, bool custom, QWidget *parent);
    void fillList(QVBoxLayout *list, const QList<AIModel> &models, bool custom);

    ModelCatalog m_catalog;
    QTabWidget *m_tabs = nullptr;
    QVBoxLayout *m_defaultList = nullptr;
    QVBoxLayout *m_customList = nullptr;
    QPointer<ModelDialog> m_modelDialog;
    QPointer<QMessageBox> m_deleteConfirmation;
    MessageBar *m_messageBar = nullptr;
};
