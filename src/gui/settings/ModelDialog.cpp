/*
 * Builds the modal dialog that adds or edits one model. Each text field is stored by its
 * ModelForm::Field in m_fields, with an error label in m_errors. form reads them back, and
 * showErrors validates them before accept closes the dialog. Fetching the model list, finding
 * local servers and testing the connection are coroutines. Each raises m_busy, disables its button
 * and, after co_await, checks a QPointer to the dialog before touching members. Choosing ticked
 * models from a fetched list closes the dialog with m_modelsToAdd filled, rather than with one
 * form.
 */
#include "gui/settings/ModelDialog.h"

#include "core/i18n/TranslationController.h"
#include "gui/settings/ModelRouteBox.h"
#include "gui/settings/PageIcons.h"
#include "gui/settings/UrlInfoDialog.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/ToggleSwitch.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Object names per field. addField also derives the error label's name by replacing "Field" with
// "Error", for example "modelIdError".
QString objectNameOf(ModelForm::Field field)
{
    switch (field) {
    case ModelForm::Field::displayName:
        return QStringLiteral("displayNameField");
    case ModelForm::Field::modelId:
        return QStringLiteral("modelIdField");
    case ModelForm::Field::baseUrl:
        return QStringLiteral("baseUrlField");
    case ModelForm::Field::apiKey:
        return QStringLiteral("apiKeyField");
    case ModelForm::Field::temperature:
        return QStringLiteral("temperatureField");
    case ModelForm::Field::maxTokens:
        return QStringLiteral("maxTokensField");
    }
    return QString();
}

// A static shared by all dialogs. Because it is a QPointer, it reads as null once the manager is
// destroyed.
QPointer<QNetworkAccessManager> &sharedDialogNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    return network;
}

const QString kDiscovery = QStringLiteral("settings.ai_models.discovery.");

// autoDefault is off, so Enter in a field goes to the default confirm button and not to these
// buttons.
QPushButton *discoveryButton(const QString &key, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(trText(kDiscovery + key), parent);
    button->setObjectName(objectName);
    button->setAccessibleName(button->text());
    button->setAutoDefault(false);
    return button;
}

// The label stays hidden until showStatus gives it non-empty text.
QLabel *statusLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Server messages and model names are shown, never rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->hide();
    return label;
}

} // namespace

// Only dialogs built afterwards take this manager into m_discovery. testConnection reads it again
// on each run.
void ModelDialog::useNetwork(QNetworkAccessManager *network)
{
    sharedDialogNetwork() = network;
}

ModelDialog::ModelDialog(const ModelForm &form, ModelCatalog::DialogMode mode, QWidget *parent)
    : QDialog(parent)
    , m_mode(mode)
    , m_discovery(sharedDialogNetwork())
{
    setObjectName(QStringLiteral("modelDialog"));
    setModal(true);
    const bool adding = mode == ModelCatalog::DialogMode::add;
    setWindowTitle(trText(adding ? QStringLiteral("settings.ai_models.add_model")
                                 : QStringLiteral("settings.ai_models.edit_model")));

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *column = new QWidget(scroll);
    column->setFixedWidth(400);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    using Field = ModelForm::Field;
    const QString info = QStringLiteral("settings.ai_models.model_info.");
    addField(Field::displayName, info + "display_name", info + "display_name_hint", column, layout);

    auto *providerBox = new QVBoxLayout();
    providerBox->setSpacing(4);
    auto *providerLabel = new QLabel(trText(info + "api_provider"), column);
    m_provider = new QComboBox(column);
    m_provider->setObjectName(QStringLiteral("providerField"));
    m_provider->setAccessibleName(providerLabel->text());
    providerLabel->setBuddy(m_provider);
    for (const ModelType type : ModelForm::offeredTypes())
        m_provider->addItem(trText(ModelForm::providerLabelKey(type)), int(type));
    // A stored kind the drop-down does not offer (edited from elsewhere) is kept.
    if (m_provider->findData(int(form.type)) < 0)
        m_provider->addItem(ModelTypes::name(form.type), int(form.type));
    // findData always succeeds here, because the stored kind was appended above if it was missing.
    m_provider->setCurrentIndex(m_provider->findData(int(form.type)));
    providerBox->addWidget(providerLabel);
    providerBox->addWidget(m_provider);
    layout->addLayout(providerBox);

    QHBoxLayout *modelIdRow = nullptr;
    // The row is returned so the fetch button can sit beside the model id field.
    addField(Field::modelId, info + "model_name", info + "model_name_hint", column, layout, &modelIdRow);
    // Besides the fetch controls, this inserts the local-server block at the top of the layout.
    buildDiscovery(column, layout, modelIdRow);
    QHBoxLayout *baseUrlRow = nullptr;
    addField(Field::baseUrl, info + "base_url", info + "base_url_hint", column, layout, &baseUrlRow);
    auto *urlInfo = new QToolButton(column);
    urlInfo->setObjectName(QStringLiteral("urlInfoButton"));
    urlInfo->setIcon(PageIcons::icon(PageIcons::Kind::info, this));
    urlInfo->setToolTip(trText(info + "url_info.title"));
    urlInfo->setAccessibleName(urlInfo->toolTip());
    connect(urlInfo, &QToolButton::clicked, this, &ModelDialog::_showUrlInfoDialog);
    baseUrlRow->addWidget(urlInfo);

    // The key is masked, and the hints ask input methods not to predict or learn it.
    QLineEdit *apiKey = addField(Field::apiKey, info + "api_key", info + "api_key_hint", column, layout);
    apiKey->setEchoMode(QLineEdit::Password);
    apiKey->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);

    auto *lastRow = new QHBoxLayout();
    lastRow->setSpacing(16);
    auto *left = new QVBoxLayout();
    auto *right = new QVBoxLayout();
    QLineEdit *temperature =
        addField(Field::temperature, info + "temperature", info + "temperature_hint", column, left);
    temperature->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    QLineEdit *maxTokens = addField(Field::maxTokens, info + "max_tokens", info + "max_tokens_hint", column, right);
    maxTokens->setInputMethodHints(Qt::ImhDigitsOnly);
    left->addStretch(1);
    right->addStretch(1);
    lastRow->addLayout(left, 1);
    lastRow->addLayout(right, 1);
    layout->addLayout(lastRow);
    buildThinking(column, layout, form);
    m_route = new ModelRouteBox(column);
    layout->addWidget(m_route);

    auto *testBox = new QVBoxLayout();
    testBox->setSpacing(4);
    m_testButton = discoveryButton(QStringLiteral("test"), QStringLiteral("testConnectionButton"), column);
    connect(m_testButton, &QPushButton::clicked, this, &ModelDialog::testConnection);
    m_testResult = statusLabel(QStringLiteral("testResultLabel"), column);
    auto *testRow = new QHBoxLayout();
    testRow->addWidget(m_testButton);
    testRow->addStretch(1);
    testBox->addLayout(testRow);
    testBox->addWidget(m_testResult);
    layout->addLayout(testBox);
    layout->addStretch(1);

    // The fields are filled only after all of them exist. The per-field textChanged handlers
    // return at once here, because the error labels are still hidden.
    m_fields[int(Field::displayName)]->setText(form.displayName);
    m_fields[int(Field::modelId)]->setText(form.modelId);
    m_fields[int(Field::baseUrl)]->setText(form.baseUrl);
    m_fields[int(Field::apiKey)]->setText(form.apiKey);
    m_fields[int(Field::temperature)]->setText(form.temperature);
    m_fields[int(Field::maxTokens)]->setText(form.maxTokens);
    // Connected after the base URL is set, then run once by hand, so the key hint matches the
    // starting URL.
    connect(m_fields[int(Field::baseUrl)], &QLineEdit::textChanged, this, &ModelDialog::updateKeyHint);
    updateKeyHint();

    scroll->setWidget(column);
    // The minimum is the column's 400-pixel width plus 24.
    scroll->setMinimumWidth(column->width() + 24);
    outer->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel =
        buttons->addButton(trText(QStringLiteral("settings.ai_models.actions.cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ThemeController::setRole(cancel, QStringLiteral("text"));
    auto *confirm = buttons->addButton(trText(mode == ModelCatalog::DialogMode::edit
                                                  ? QStringLiteral("settings.ai_models.actions.save")
                                                  : QStringLiteral("settings.ai_models.add_model")),
                                       QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setDefault(true);
    // accepted goes to the overridden accept, which can refuse to close.
    connect(buttons, &QDialogButtonBox::accepted, this, &ModelDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    resize(460, 720);
}

// The switch enables the budget box, and the whole row is visible only while the chosen kind
// passes AIModel::kindTakesThinking.
void ModelDialog::buildThinking(QWidget *column, QVBoxLayout *layout, const ModelForm &form)
{
    // Only kinds that must be asked for their thinking show the switch.
    m_thinkingRow = new QWidget(column);
    auto *row = new QHBoxLayout(m_thinkingRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("Thinking"), m_thinkingRow);
    m_thinking = new ToggleSwitch(m_thinkingRow);
    m_thinking->setObjectName(QStringLiteral("thinkingSwitch"));
    m_thinking->setAccessibleName(QStringLiteral("thinking"));
    m_thinking->setChecked(form.thinking);
    label->setBuddy(m_thinking);
    m_thinkingBudget = new QSpinBox(m_thinkingRow);
    m_thinkingBudget->setObjectName(QStringLiteral("thinkingBudget"));
    m_thinkingBudget->setAccessibleName(QStringLiteral("Thinking budget in tokens"));
    m_thinkingBudget->setRange(0, 1000000);
    m_thinkingBudget->setSingleStep(1024);
    m_thinkingBudget->setSpecialValueText(QStringLiteral("Default budget"));
    m_thinkingBudget->setSuffix(QStringLiteral(" tokens"));
    // The stored budget is clamped to the box's range, so 2,000,000 shows as 1,000,000. At 0 the
    // box shows the "Default budget" text.
    m_thinkingBudget->setValue(int(std::clamp<qint64>(form.thinkingBudget, 0, 1000000)));
    m_thinkingBudget->setEnabled(form.thinking);
    connect(m_thinking, &ToggleSwitch::toggled, m_thinkingBudget, &QSpinBox::setEnabled);
    row->addWidget(label);
    row->addWidget(m_thinking);
    row->addStretch(1);
    row->addWidget(m_thinkingBudget);
    layout->addWidget(m_thinkingRow);
    const auto syncThinking = [this] {
        m_thinkingRow->setVisible(AIModel::kindTakesThinking(ModelType(m_provider->currentData().toInt())));
    };
    connect(m_provider, &QComboBox::currentIndexChanged, this, syncThinking);
    syncThinking();
}

void ModelDialog::buildDiscovery(QWidget *column, QVBoxLayout *layout, QHBoxLayout *modelIdRow)
{
    m_fetchButton = discoveryButton(QStringLiteral("fetch"), QStringLiteral("fetchModelsButton"), column);
    connect(m_fetchButton, &QPushButton::clicked, this, &ModelDialog::fetchModels);
    modelIdRow->addWidget(m_fetchButton);
    // Workers AI has no list: the user types the id.
    auto syncFetch = [this] {
        // Fetching stays disabled while any discovery or test is running (m_busy above 0) or while
        // the chosen kind cannot list models.
        m_fetchButton->setEnabled(m_busy == 0 && ModelDiscovery::canList(ModelType(m_provider->currentData().toInt())));
    };
    connect(m_provider, &QComboBox::currentIndexChanged, this, syncFetch);
    syncFetch();

    auto *fetched = new QVBoxLayout();
    fetched->setSpacing(4);
    m_fetchStatus = statusLabel(QStringLiteral("fetchStatusLabel"), column);
    m_search = new QLineEdit(column);
    m_search->setObjectName(QStringLiteral("modelSearchField"));
    m_search->setPlaceholderText(trText(kDiscovery + QStringLiteral("search")));
    m_search->setAccessibleName(m_search->placeholderText());
    m_search->setClearButtonEnabled(true);
    m_search->hide();
    m_filter = new QSortFilterProxyModel(this);
    // The list view shows m_fetched through this proxy, and the search text filters display names
    // without regard to case.
    m_filter->setSourceModel(&m_fetched);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_filter->setFilterRole(Qt::DisplayRole);
    connect(m_search, &QLineEdit::textChanged, m_filter, &QSortFilterProxyModel::setFilterFixedString);
    m_list = new QListView(column);
    m_list->setObjectName(QStringLiteral("fetchedModelList"));
    m_list->setAccessibleName(trText(kDiscovery + QStringLiteral("model_list")));
    m_list->setModel(m_filter);
    // Rows are one line each: the view lays out thousands without measuring them.
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setMinimumHeight(160);
    m_list->hide();
    // Selecting a row copies its id into the model id field. The display name is filled only when
    // empty, so a typed name is kept.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        if (!current.isValid())
            return;
        const QString id = current.data(DiscoveredModels::IdRole).toString();
        m_fields.value(int(ModelForm::Field::modelId))->setText(id);
        QLineEdit *name = m_fields.value(int(ModelForm::Field::displayName));
        if (name->text().isEmpty())
            name->setText(ModelDiscovery::shownName(id));
    });
    connect(&m_fetched, &QAbstractItemModel::dataChanged, this, &ModelDialog::updateTickedButton);
    connect(&m_fetched, &QAbstractItemModel::modelReset, this, &ModelDialog::updateTickedButton);
    m_addTicked = discoveryButton(QStringLiteral("add_checked"), QStringLiteral("addTickedButton"), column);
    connect(m_addTicked, &QPushButton::clicked, this, &ModelDialog::acceptTicked);
    m_addTicked->hide();
    fetched->addWidget(m_fetchStatus);
    fetched->addWidget(m_search);
    fetched->addWidget(m_list);
    auto *tickedRow = new QHBoxLayout();
    tickedRow->addStretch(1);
    tickedRow->addWidget(m_addTicked);
    fetched->addLayout(tickedRow);
    layout->addLayout(fetched);

    auto *local = new QVBoxLayout();
    local->setSpacing(4);
    m_findButton = discoveryButton(QStringLiteral("find_local"), QStringLiteral("findLocalServersButton"), column);
    connect(m_findButton, &QPushButton::clicked, this, &ModelDialog::findLocalServers);
    m_localBox = new QComboBox(column);
    m_localBox->setObjectName(QStringLiteral("localServersBox"));
    m_localBox->setAccessibleName(trText(kDiscovery + QStringLiteral("local_servers")));
    m_localBox->hide();
    connect(m_localBox, &QComboBox::activated, this, &ModelDialog::applyLocalServer);
    m_localStatus = statusLabel(QStringLiteral("localStatusLabel"), column);
    auto *localRow = new QHBoxLayout();
    localRow->addWidget(m_findButton);
    localRow->addStretch(1);
    local->addLayout(localRow);
    // Its own line: "Local server at 127.0.0.1:11434 — 3 models" is read whole.
    local->addWidget(m_localBox);
    local->addWidget(m_localStatus);
    // Above the fields it fills: the server's address and kind.
    layout->insertLayout(0, local);
}

void ModelDialog::applyLocalServer(int index)
{
    // An index outside the stored server list is ignored.
    if (index < 0 || index >= m_localServers.size())
        return;
    const ModelDiscovery::LocalServer &server = m_localServers.at(index);
    m_provider->setCurrentIndex(m_provider->findData(int(server.type)));
    m_fields.value(int(ModelForm::Field::baseUrl))->setText(server.baseUrl);
    showFetched(server.models);
}

// Replaces the list, shows the count, clears the old search and shows the list and search field.
void ModelDialog::showFetched(const QList<ModelDiscovery::Model> &models)
{
    m_fetched.setModels(models);
    showStatus(
        m_fetchStatus,
        trText(kDiscovery + QStringLiteral("fetched"), {{QStringLiteral("count"), QString::number(models.size())}}),
        false);
    m_search->clear();
    m_search->show();
    m_list->show();
    // Several at once only adds: an edited model stays one model.
    m_addTicked->setVisible(m_mode != ModelCatalog::DialogMode::edit);
}

// Error text takes the "error" role. Other text takes the theme's onSurfaceVariant colour. Empty
// text hides the label.
void ModelDialog::showStatus(QLabel *label, const QString &text, bool error)
{
    label->setText(text);
    label->setAccessibleName(text);
    ThemeController::setRole(label, error ? QStringLiteral("error") : QString());
    if (!error) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, ThemeController::current().onSurfaceVariant);
        label->setPalette(p);
    }
    label->setVisible(!text.isEmpty());
}

// For a local base URL the key placeholder says the key is optional; otherwise the usual key hint
// is shown.
void ModelDialog::updateKeyHint()
{
    const bool local = ModelDiscovery::isLocalHost(QUrl(m_fields.value(int(ModelForm::Field::baseUrl))->text()));
    QLineEdit *key = m_fields.value(int(ModelForm::Field::apiKey));
    key->setPlaceholderText(trText(local ? kDiscovery + QStringLiteral("key_optional")
                                         : QStringLiteral("settings.ai_models.model_info.api_key_hint")));
    key->setAccessibleDescription(key->placeholderText());
}

void ModelDialog::updateTickedButton()
{
    // The add button shows the ticked count and is enabled only when at least one model is ticked.
    const qsizetype ticked = m_fetched.checkedModels().size();
    m_addTicked->setText(
        trText(kDiscovery + QStringLiteral("add_checked"), {{QStringLiteral("count"), QString::number(ticked)}}));
    m_addTicked->setAccessibleName(m_addTicked->text());
    m_addTicked->setEnabled(ticked > 0);
}

QCoro::Task<> ModelDialog::fetchModels()
{
    QPointer<ModelDialog> self(this);
    // The form is copied before co_await, so edits made while the request runs do not change it.
    const ModelForm current = form();
    ++m_busy;
    m_fetchButton->setEnabled(false);
    showStatus(m_fetchStatus, trText(kDiscovery + QStringLiteral("fetching")), false);
    const ModelDiscovery::Result result =
        co_await m_discovery.listModels(current.type, current.baseUrl, current.apiKey);
    // If the dialog was destroyed while waiting, the coroutine ends without touching any member.
    if (!self)
        co_return;
    --m_busy;
    // Re-enabling checks the provider chosen now, which may have changed during the request.
    m_fetchButton->setEnabled(ModelDiscovery::canList(ModelType(m_provider->currentData().toInt())));
    if (!result.ok()) {
        showStatus(m_fetchStatus,
                   trText(kDiscovery + QStringLiteral("fetch_failed"), {{QStringLiteral("cause"), result.cause}}),
                   true);
    } else {
        showFetched(result.models);
    }
    // Emitted after both success and failure.
    emit fetchFinished();
}

QCoro::Task<> ModelDialog::testConnection()
{
    QPointer<ModelDialog> self(this);
    ModelForm current = form();
    // The name is not needed to test; the rest is.
    if (current.displayName.isEmpty())
        current.displayName = current.modelId;
    const std::optional<NetworkRoutes::ForModel> route = m_route->value();
    // With validation errors or no route, the test does not run, but testFinished is still
    // emitted.
    if (showErrors(current) || !route) {
        emit testFinished();
        co_return;
    }
    ++m_busy;
    m_testButton->setEnabled(false);
    showStatus(m_testResult, trText(kDiscovery + QStringLiteral("testing")), false);
    // The route as filled in, while the test runs; the line says which way it went.
    const ScopedTrialRoute trial(QUrl(current.baseUrl), *route);
    const QString went = trText(QStringLiteral("settings.network.test_route"),
                                {{QStringLiteral("route"), NetworkRoutes::instance().describe(QUrl(current.baseUrl))}});
    const ConnectionTest::Result result =
        co_await ConnectionTest::run(sharedDialogNetwork(), current.toModel(QStringLiteral("connection-test")));
    if (!self)
        co_return;
    --m_busy;
    m_testButton->setEnabled(true);
    showStatus(m_testResult, ConnectionTest::describe(result) + QLatin1Char('\n') + went, !result.works);
    emit testFinished();
}

QCoro::Task<> ModelDialog::findLocalServers()
{
    QPointer<ModelDialog> self(this);
    ++m_busy;
    m_findButton->setEnabled(false);
    showStatus(m_localStatus, trText(kDiscovery + QStringLiteral("finding")), false);
    const QList<ModelDiscovery::LocalServer> servers = co_await m_discovery.findLocalServers(m_localPorts);
    if (!self)
        co_return;
    --m_busy;
    m_findButton->setEnabled(true);
    // The combo is rebuilt in the same order as m_localServers, so an item's index is its server's
    // index.
    m_localServers = servers;
    m_localBox->clear();
    for (const ModelDiscovery::LocalServer &server : servers) {
        m_localBox->addItem(trText(kDiscovery + QStringLiteral("local_server"),
                                   {{QStringLiteral("address"), QStringLiteral("127.0.0.1:%1").arg(server.port)},
                                    {QStringLiteral("count"), QString::number(server.models.size())}}));
    }
    m_localBox->setVisible(!servers.isEmpty());
    // An empty status hides the label when servers were found.
    showStatus(m_localStatus, servers.isEmpty() ? trText(kDiscovery + QStringLiteral("none_found")) : QString(), false);
    if (!servers.isEmpty()) {
        // The first server found is applied at once: its kind, base URL and models.
        m_localBox->setCurrentIndex(0);
        applyLocalServer(0);
    }
    emit localSearchFinished();
}

// Validates a form that takes its id and name from the first ticked model. If that passes, it
// stores every ticked model and calls QDialog::accept directly, which skips ModelDialog::accept,
// the step that would clear m_modelsToAdd.
void ModelDialog::acceptTicked()
{
    const QList<ModelDiscovery::Model> ticked = m_fetched.checkedModels();
    if (ticked.isEmpty())
        return;
    ModelForm first = form();
    first.modelId = ticked.first().id;
    first.displayName = ticked.first().displayName.isEmpty() ? ticked.first().id : ticked.first().displayName;
    if (showErrors(first))
        return;
    m_modelsToAdd = ticked;
    QDialog::accept();
}

// Hides every error, shows one per failed field, focuses the first failing field, and returns true
// when any error was found.
bool ModelDialog::showErrors(const ModelForm &checked)
{
    for (QLabel *error : std::as_const(m_errors))
        error->hide();
    const QList<ModelForm::Error> errors = checked.validate();
    for (const ModelForm::Error &error : errors) {
        QLabel *label = m_errors.value(int(error.first));
        label->setText(trText(error.second));
        label->show();
    }
    if (!errors.isEmpty())
        m_fields.value(int(errors.first().first))->setFocus();
    return !errors.isEmpty();
}

// Builds a label, line edit and hidden error label into a box added to into, and stores the edit
// and error label under the field. When rowOut is given, it returns the edit's row so callers can
// add buttons beside the field.
QLineEdit *ModelDialog::addField(ModelForm::Field field, const QString &labelKey, const QString &hintKey,
                                 QWidget *parent, QBoxLayout *into, QHBoxLayout **rowOut)
{
    auto *box = new QVBoxLayout();
    box->setSpacing(4);
    auto *label = new QLabel(trText(labelKey), parent);
    auto *row = new QHBoxLayout();
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectNameOf(field));
    edit->setPlaceholderText(trText(hintKey));
    edit->setAccessibleName(label->text());
    edit->setAccessibleDescription(edit->placeholderText());
    label->setBuddy(edit);
    row->addWidget(edit, 1);
    auto *error = new QLabel(parent);
    error->setObjectName(objectNameOf(field).replace(QLatin1String("Field"), QLatin1String("Error")));
    ThemeController::setRole(error, QStringLiteral("error"));
    error->setWordWrap(true);
    error->hide();
    // A shown error goes as soon as its field is valid, and follows what is wrong with it.
    connect(edit, &QLineEdit::textChanged, this, [this, field, error] {
        if (error->isHidden())
            return;
        for (const ModelForm::Error &found : form().validate()) {
            if (found.first == field) {
                error->setText(trText(found.second));
                return;
            }
        }
        error->hide();
    });
    box->addWidget(label);
    box->addLayout(row);
    box->addWidget(error);
    into->addLayout(box);
    m_fields.insert(int(field), edit);
    m_errors.insert(int(field), error);
    if (rowOut)
        *rowOut = row;
    return edit;
}

// Temperature and max tokens stay as text, and are checked only by validate.
ModelForm ModelDialog::form() const
{
    using Field = ModelForm::Field;
    ModelForm form;
    form.displayName = m_fields.value(int(Field::displayName))->text();
    form.modelId = m_fields.value(int(Field::modelId))->text();
    form.baseUrl = m_fields.value(int(Field::baseUrl))->text();
    form.apiKey = m_fields.value(int(Field::apiKey))->text();
    form.temperature = m_fields.value(int(Field::temperature))->text();
    form.maxTokens = m_fields.value(int(Field::maxTokens))->text();
    form.type = ModelType(m_provider->currentData().toInt());
    form.thinking = m_thinking->isChecked();
    form.thinkingBudget = m_thinkingBudget->value();
    return form;
}

void ModelDialog::accept()
{
    // Cleared so that a plain accept means a single model from the form. The dialog closes only
    // when the form validates and the route box gives a value.
    m_modelsToAdd.clear();
    const bool routeRefused = !m_route->value();
    if (showErrors(form()) || routeRefused)
        return;
    QDialog::accept();
}

void ModelDialog::_showUrlInfoDialog()
{
    auto *dialog = new UrlInfoDialog(ModelType(m_provider->currentData().toInt()), this);
    // The info dialog deletes itself when closed. Choosing an example sets the base URL, which
    // also updates the key hint.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_urlInfo = dialog;
    connect(dialog, &UrlInfoDialog::exampleChosen, this,
            [this](const QString &url) { m_fields.value(int(ModelForm::Field::baseUrl))->setText(url); });
    dialog->open();
}
