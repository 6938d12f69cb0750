#include "gui/settings/ModelDialog.h"

#include "core/i18n/TranslationController.h"
#include "gui/settings/PageIcons.h"
#include "gui/settings/UrlInfoDialog.h"
#include "gui/theme/ThemeController.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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

} // namespace

ModelDialog::ModelDialog(const ModelForm &form, ModelCatalog::DialogMode mode, QWidget *parent)
    : QDialog(parent)
    , m_mode(mode)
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
    m_provider->setCurrentIndex(m_provider->findData(int(form.type)));
    providerBox->addWidget(providerLabel);
    providerBox->addWidget(m_provider);
    layout->addLayout(providerBox);

    addField(Field::modelId, info + "model_name", info + "model_name_hint", column, layout);
    QHBoxLayout *baseUrlRow = nullptr;
    addField(Field::baseUrl, info + "base_url", info + "base_url_hint", column, layout, &baseUrlRow);
    auto *urlInfo = new QToolButton(column);
    urlInfo->setObjectName(QStringLiteral("urlInfoButton"));
    urlInfo->setIcon(PageIcons::icon(PageIcons::Kind::info, this));
    urlInfo->setToolTip(trText(info + "url_info.title"));
    urlInfo->setAccessibleName(urlInfo->toolTip());
    connect(urlInfo, &QToolButton::clicked, this, &ModelDialog::_showUrlInfoDialog);
    baseUrlRow->addWidget(urlInfo);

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
    layout->addStretch(1);

    m_fields[int(Field::displayName)]->setText(form.displayName);
    m_fields[int(Field::modelId)]->setText(form.modelId);
    m_fields[int(Field::baseUrl)]->setText(form.baseUrl);
    m_fields[int(Field::apiKey)]->setText(form.apiKey);
    m_fields[int(Field::temperature)]->setText(form.temperature);
    m_fields[int(Field::maxTokens)]->setText(form.maxTokens);

    scroll->setWidget(column);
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
    connect(buttons, &QDialogButtonBox::accepted, this, &ModelDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    resize(460, 640);
}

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
    return form;
}

void ModelDialog::accept()
{
    for (QLabel *error : std::as_const(m_errors))
        error->hide();
    const QList<ModelForm::Error> errors = form().validate();
    for (const ModelForm::Error &error : errors) {
        QLabel *label = m_errors.value(int(error.first));
        label->setText(trText(error.second));
        label->show();
    }
    if (!errors.isEmpty()) {
        m_fields.value(int(errors.first().first))->setFocus();
        return;
    }
    QDialog::accept();
}

void ModelDialog::_showUrlInfoDialog()
{
    auto *dialog = new UrlInfoDialog(ModelType(m_provider->currentData().toInt()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_urlInfo = dialog;
    connect(dialog, &UrlInfoDialog::exampleChosen, this,
            [this](const QString &url) { m_fields.value(int(ModelForm::Field::baseUrl))->setText(url); });
    dialog->open();
}
