/*
 * Provides two modal dialogs that delete themselves when closed. FormDialog stacks a heading,
 * texts and validated line edits in its body. setButtons, called after the inputs, adds Cancel and
 * confirm, and confirm() runs every validator before accepting and emitting confirmed.
 * ProgressDialog shows a spinner beside a text and refuses Escape, closing and reject until
 * finish() clears its busy flag.
 */
#include "gui/widgets/FormDialog.h"

#include "gui/theme/ThemeController.h"
#include "gui/widgets/SpinnerRing.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FormDialog::FormDialog(const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("formTitle"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(6);
    layout->addLayout(m_body);
}

void FormDialog::addText(const QString &text, const QString &objectName, bool smallItalic)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (smallItalic) {
        QFont font = label->font();
        font.setItalic(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    m_body->addWidget(label);
}

// Each input gets a caption set as the edit's buddy, a hidden error label below it, and an entry
// pairing edit, label and validator. Enter in the edit runs confirm(), so it validates just like
// the button.
QLineEdit *FormDialog::addInput(const QString &label, const QString &objectName, bool masked, Validator validator)
{
    auto *caption = new QLabel(label);
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    if (masked)
        edit->setEchoMode(QLineEdit::Password);
    auto *message = new QLabel;
    message->setObjectName(objectName + QStringLiteral("Message"));
    message->setTextFormat(Qt::PlainText);
    ThemeController::setRole(message, QStringLiteral("error"));
    message->hide();
    m_body->addSpacing(6);
    m_body->addWidget(caption);
    m_body->addWidget(edit);
    m_body->addWidget(message);
    m_inputs.append({edit, message, std::move(validator)});
    connect(edit, &QLineEdit::returnPressed, this, &FormDialog::confirm);
    return edit;
}

void FormDialog::setButtons(const QString &cancel, const QString &confirm, bool destructive, bool filled)
{
    // Parented before setDefault: an unparented button cannot tell its dialog which button
    // is the default, and the dialog then makes the first one (Cancel) the default.
    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm = buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    if (destructive) {
        // A destructive confirmation defaults to Cancel: Enter never deletes, not even from
        // an input.
        m_cancel->setDefault(true);
        // Only inputs that already exist lose their Enter connection. An input added after
        // setButtons would still confirm on Enter, so inputs must come first.
        for (const Input &input : std::as_const(m_inputs))
            disconnect(input.edit, &QLineEdit::returnPressed, this, &FormDialog::confirm);
        ThemeController::setRole(m_confirm, filled ? QStringLiteral("error") : QStringLiteral("errorText"));
    } else {
        m_confirm->setDefault(true);
    }
    // The confirm button validates first; only then does the dialog close.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &FormDialog::confirm);
    // Drops every receiver of the box's accepted signal, so an AcceptRole click can close the
    // dialog only through confirm().
    disconnect(buttons, &QDialogButtonBox::accepted, nullptr, nullptr);
    static_cast<QVBoxLayout *>(layout())->addSpacing(12);
    static_cast<QVBoxLayout *>(layout())->addWidget(buttons);
}

void FormDialog::setDismissible(bool dismissible)
{
    // When not dismissible, the close button is hidden, and reject() ignores Escape and Cancel
    // alike. Changing a window flag hides a window that is already shown, so this belongs before
    // showing.
    m_dismissible = dismissible;
    setWindowFlag(Qt::WindowCloseButtonHint, dismissible);
}

void FormDialog::reject()
{
    if (m_dismissible)
        QDialog::reject();
}

// Looks the input up by object name. The first match wins, and an unknown name gives an empty
// string.
QString FormDialog::value(const QString &objectName) const
{
    for (const Input &input : m_inputs) {
        if (input.edit->objectName() == objectName)
            return input.edit->text();
    }
    return {};
}

void FormDialog::confirm()
{
    // Every validator runs, even after one fails, so each field shows or clears its own message at
    // once; a missing validator counts as valid. For example, with two fields where only the first
    // fails, both labels are updated, valid ends false and the dialog stays open.
    bool valid = true;
    for (const Input &input : m_inputs) {
        const QString message = input.validator ? input.validator(input.edit->text()) : QString();
        input.message->setText(message);
        input.message->setVisible(!message.isEmpty());
        valid = valid && message.isEmpty();
    }
    if (!valid)
        return;
    // confirmed is emitted after accept(), so its receivers see a dialog that has already been
    // accepted.
    accept();
    emit confirmed();
}

ProgressDialog::ProgressDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("progressDialog"));
    setAccessibleName(text);
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 20, 24, 20);
    row->setSpacing(16);
    row->addWidget(new SpinnerRing(28, QPalette::Highlight, this));
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("progressText"));
    row->addWidget(label);
}

void ProgressDialog::finish()
{
    // Cleared first, because closeEvent ignores any close while busy.
    m_busy = false;
    close();
}

void ProgressDialog::reject()
{
    if (!m_busy)
        QDialog::reject();
}

void ProgressDialog::keyPressEvent(QKeyEvent *event)
{
    // While busy, Escape is swallowed here instead of reaching reject(). Other keys go through as
    // usual.
    if (m_busy && event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
