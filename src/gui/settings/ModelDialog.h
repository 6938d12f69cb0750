#pragma once

#include "core/catalogue/DiscoveredModels.h"
#include "core/catalogue/ModelCatalog.h"
#include "core/providers/ConnectionTest.h"
#include "core/providers/ModelDiscovery.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <QCoro/QCoroTask>

class QComboBox;
class QLabel;
class QLineEdit;
class ModelRouteBox;
class QListView;
class QNetworkAccessManager;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class ToggleSwitch;

// The add / edit / duplicate dialog of a custom model: the six fields and the provider
// kind, checked only when the user confirms. Invalid fields keep it open and show their
// error under the field; a valid form closes it accepted (form() holds the values).
// "Fetch models" lists the server's models in a searchable list (ticked ones can be added
// in one step), "Test connection" sends one short request, "Find local servers" probes
// this computer's usual ports. All three run while the dialog stays responsive.
class ModelDialog : public QDialog
{
    Q_OBJECT

public:
    ModelDialog(const ModelForm &form, ModelCatalog::DialogMode mode, QWidget *parent = nullptr);

    // The app's network manager, used by every model dialog (set once at start-up).
    static void useNetwork(QNetworkAccessManager *network);

    ModelForm form() const;
    ModelCatalog::DialogMode mode() const { return m_mode; }
    // The ticked models when the dialog was confirmed with "Add the ticked models"; each
    // becomes a custom model with the form's other fields.
    const QList<ModelDiscovery::Model> &modelsToAdd() const { return m_modelsToAdd; }
    DiscoveredModels *fetchedModels() { return &m_fetched; }
    QSortFilterProxyModel *fetchedFilter() const { return m_filter; }
    ModelDiscovery *discovery() { return &m_discovery; }
    // The ports "Find local servers" probes (the usual ones unless a test sets others).
    void setLocalPorts(const QList<int> &ports) { m_localPorts = ports; }
    // Whether a fetch, test or probe is running.
    bool isBusy() const { return m_busy > 0; }
    // How this model's server is reached (set by the caller from the stored settings).
    ModelRouteBox *routeBox() const { return m_route; }
    // The URL example dialog while it is open.
    QDialog *urlInfoDialog() const { return m_urlInfo; }

public slots:
    void accept() override;
    void _showUrlInfoDialog();
    QCoro::Task<> fetchModels();
    QCoro::Task<> testConnection();
    QCoro::Task<> findLocalServers();
    void acceptTicked();

signals:
    void fetchFinished();
    void testFinished();
    void localSearchFinished();

private:
    // A labelled field with its error line; `row` receives the layout the field sits in.
    QLineEdit *addField(ModelForm::Field field, const QString &labelKey, const QString &hintKey, QWidget *parent,
                        class QBoxLayout *into, class QHBoxLayout **row = nullptr);

    void buildDiscovery(QWidget *column, class QVBoxLayout *layout, class QHBoxLayout *modelIdRow);
    void buildThinking(QWidget *column, class QVBoxLayout *layout, const ModelForm &form);
    void applyLocalServer(int index);
    void showFetched(const QList<ModelDiscovery::Model> &models);
    void showStatus(QLabel *label, const QString &text, bool error);
    void updateKeyHint();
    void updateTickedButton();
    bool showErrors(const ModelForm &form);

    ModelCatalog::DialogMode m_mode;
    ModelDiscovery m_discovery;
    DiscoveredModels m_fetched;
    QSortFilterProxyModel *m_filter = nullptr;
    QList<ModelDiscovery::Model> m_modelsToAdd;
    QList<ModelDiscovery::LocalServer> m_localServers;
    QList<int> m_localPorts = ModelDiscovery::localPorts();
    int m_busy = 0;
    QPushButton *m_fetchButton = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_findButton = nullptr;
    QPushButton *m_addTicked = nullptr;
    QComboBox *m_localBox = nullptr;
    QLabel *m_localStatus = nullptr;
    QLabel *m_fetchStatus = nullptr;
    QLabel *m_testResult = nullptr;
    QLineEdit *m_search = nullptr;
    QListView *m_list = nullptr;
    QHash<int, QLineEdit *> m_fields;
    QHash<int, QLabel *> m_errors;
    QComboBox *m_provider = nullptr;
    QWidget *m_thinkingRow = nullptr;
    ToggleSwitch *m_thinking = nullptr;
    QSpinBox *m_thinkingBudget = nullptr;
    QPointer<QDialog> m_urlInfo;
    ModelRouteBox *m_route = nullptr;
};
