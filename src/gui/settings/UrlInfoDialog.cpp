/*
 * Builds a modal dialog that shows a model type's example base URL in a selectable monospace
 * label. Beside the label, a button emits exampleChosen with that URL and then accepts the dialog.
 * A Close button in the button box rejects it.
 */
#include "gui/settings/UrlInfoDialog.h"

#include "core/catalogue/ModelForm.h"
#include "core/i18n/TranslationController.h"
#include "gui/settings/PageIcons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

UrlInfoDialog::UrlInfoDialog(ModelType type, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("urlInfoDialog"));
    setWindowTitle(trText(QStringLiteral("settings.ai_models.model_info.url_info.title")));
    setModal(true);
    // The example is read once and captured by value in the button's lambda, so the emitted text
    // is exactly what the label shows.
    const QString example = ModelForm::exampleBaseUrl(type);

    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(trText(QStringLiteral("settings.ai_models.model_info.url_info.example")), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(16);

    auto *row = new QHBoxLayout();
    auto *url = new QLabel(example, this);
    url->setObjectName(QStringLiteral("exampleUrl"));
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = url->font();
    mono.setFamilies({QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    url->setFont(mono);
    row->addWidget(url, 1);
    auto *use = new QToolButton(this);
    use->setObjectName(QStringLiteral("useExampleButton"));
    use->setIcon(PageIcons::icon(PageIcons::Kind::copy, this));
    use->setToolTip(trText(QStringLiteral("settings.ai_models.model_info.url_info.copy_tooltip")));
    // The tool button has only an icon, so its tooltip text doubles as the accessible name screen
    // readers announce.
    use->setAccessibleName(use->toolTip());
    connect(use, &QToolButton::clicked, this, [this, example] {
        emit exampleChosen(example);
        accept();
    });
    row->addWidget(use);
    layout->addLayout(row);

    auto *buttons = new QDialogButtonBox(this);
    auto *close =
        buttons->addButton(trText(QStringLiteral("settings.ai_models.actions.close")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    // Only a reject-role button is added, so the use button is the only way this dialog is
    // accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}
