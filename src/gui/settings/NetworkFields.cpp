/*
 * Builds the widgets that the network page and the model route box share: translated line edits,
 * labels tied to their field, error lines that hide while empty, and a field with a non-blocking
 * file chooser. All visible text comes from translation keys through trText.
 */
#include "gui/settings/NetworkFields.h"

#include "core/i18n/TranslationController.h"
#include "gui/theme/ThemeController.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace NetworkFields {

QLineEdit *lineEdit(const QString &objectName, const QString &nameKey, const QString &hintKey, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    // labelled() later replaces this accessible name with the label's text.
    field->setAccessibleName(trText(nameKey));
    field->setPlaceholderText(trText(hintKey));
    return field;
}

QLabel *labelled(QBoxLayout *into, const QString &labelKey, QWidget *field, QWidget *parent)
{
    auto *label = new QLabel(trText(labelKey), parent);
    // Plain text keeps translated strings from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(field);
    field->setAccessibleName(label->text());
    into->addWidget(label);
    into->addWidget(field);
    return label;
}

QLabel *errorLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ThemeController::setRole(label, QStringLiteral("error"));
    label->hide();
    return label;
}

void showError(QLabel *label, const QString &key)
{
    // An empty key gives empty text, which hides the label. For example, showError(label,
    // QString()) clears and hides a previous error.
    const QString text = key.isEmpty() ? QString() : trText(key);
    label->setText(text);
    label->setAccessibleName(text);
    label->setVisible(!text.isEmpty());
}

QHBoxLayout *withBrowse(QLineEdit *field, QWidget *parent)
{
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(field, 1);
    auto *browse = new QPushButton(trText(QStringLiteral("settings.network.browse")), parent);
    browse->setObjectName(field->objectName() + QStringLiteral("Browse"));
    browse->setAccessibleName(field->accessibleName() + QStringLiteral(": ") + browse->text());
    browse->setAutoDefault(false);
    // Using the field as the context object drops this connection when the field is destroyed.
    QObject::connect(browse, &QPushButton::clicked, field, [field] {
        // The dialog is parented to the field's window and deletes itself on close. open() shows
        // it without blocking the caller.
        auto *dialog = new QFileDialog(field->window(), field->accessibleName());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters({QStringLiteral("PEM (*.pem *.crt *.cer)"), QStringLiteral("* (*)")});
        // The guard skips setText if the field is gone by the time a file is chosen.
        QPointer<QLineEdit> target(field);
        QObject::connect(dialog, &QFileDialog::fileSelected, field, [target](const QString &file) {
            if (target)
                target->setText(file);
        });
        dialog->open();
    });
    row->addWidget(browse);
    return row;
}

} // namespace NetworkFields
