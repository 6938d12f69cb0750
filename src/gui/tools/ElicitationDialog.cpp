/*
 * Builds the input form for a tool server's request from an ElicitationForm and returns the user's
 * answer as JSON. The constructor makes one input per form field and stores them in m_inputs in
 * field order; values() relies on that order to pair each input with its field. Submit validates
 * through the form and keeps the dialog open when there is a problem. Decline, a valid Submit and
 * closing the window all go through finish(), which keeps only the first answer and emits
 * answered(). ask() shows the dialog window-modally with open() and suspends the coroutine until
 * that signal.
 */
#include "gui/tools/ElicitationDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

ElicitationDialog::ElicitationDialog(const QString &server, ElicitationForm form, QWidget *parent)
    : QDialog(parent)
    , m_form(std::move(form))
{
    setObjectName(QStringLiteral("elicitationDialog"));
    setWindowTitle(tr("%1 asks for input").arg(server));
    auto *layout = new QVBoxLayout(this);
    auto *message = new QLabel(m_form.message(), this);
    message->setObjectName(QStringLiteral("elicitationMessage"));
    // Plain text stops any markup in the server's message from being rendered.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *fields = new QFormLayout;
    layout->addLayout(fields);
    for (const ElicitationForm::Field &field : m_form.fields()) {
        QWidget *input = nullptr;
        const QJsonValue initial = field.defaultValue;
        switch (field.type) {
        case ElicitationForm::Field::Type::Text: {
            auto *edit = new QLineEdit(initial.toString(), this);
            input = edit;
            break;
        }
        case ElicitationForm::Field::Type::Number: {
            auto *spin = new QDoubleSpinBox(this);
            spin->setRange(-1e12, 1e12);
            spin->setDecimals(4);
            // A default that is not a JSON number reads as 0 here; in the integer and boolean
            // cases below it reads as 0 and false.
            spin->setValue(initial.toDouble());
            input = spin;
            break;
        }
        case ElicitationForm::Field::Type::Integer: {
            auto *spin = new QSpinBox(this);
            spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            spin->setValue(initial.toInt());
            input = spin;
            break;
        }
        case ElicitationForm::Field::Type::Boolean: {
            auto *check = new QCheckBox(this);
            check->setChecked(initial.toBool());
            input = check;
            break;
        }
        case ElicitationForm::Field::Type::Choice: {
            auto *combo = new QComboBox(this);
            for (qsizetype i = 0; i < field.choices.size(); ++i)
                combo->addItem(field.choiceTitles.value(i), field.choices.at(i));
            // findData returns -1 when the default is not among the choices, so the first choice
            // is selected in that case.
            combo->setCurrentIndex(std::max(0, combo->findData(initial.toString())));
            input = combo;
            break;
        }
        }
        input->setObjectName(QStringLiteral("elicitationField_") + field.key);
        input->setAccessibleName(field.title);
        // The description is escaped because tooltips may render rich text; escaping makes the
        // server's description show as written.
        input->setToolTip(field.description.toHtmlEscaped());
        // Required fields get a trailing asterisk on their label.
        auto *label = new QLabel(field.required ? field.title + QStringLiteral(" *") : field.title, this);
        label->setTextFormat(Qt::PlainText);
        fields->addRow(label, input);
        m_inputs << input;
    }
    m_problem = new QLabel(this);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *submit = buttons->addButton(tr("Submit"), QDialogButtonBox::AcceptRole);
    submit->setObjectName(QStringLiteral("elicitationSubmit"));
    submit->setDefault(true);
    QPushButton *decline = buttons->addButton(tr("Decline"), QDialogButtonBox::RejectRole);
    decline->setObjectName(QStringLiteral("elicitationDecline"));
    for (QPushButton *button : {submit, decline})
        button->setAccessibleName(button->text());
    // Submit is wired to submit() rather than accept(), so a failed validation leaves the dialog
    // open.
    connect(submit, &QPushButton::clicked, this, &ElicitationDialog::submit);
    connect(decline, &QPushButton::clicked, this, [this] { finish(ElicitationForm::decline()); });
    // Closing the window (Escape) cancels rather than declines.
    connect(this, &QDialog::rejected, this, [this] { finish(ElicitationForm::cancel()); });
    layout->addWidget(buttons);
}

QJsonObject ElicitationDialog::values() const
{
    QJsonObject values;
    for (qsizetype i = 0; i < m_inputs.size(); ++i) {
        const ElicitationForm::Field &field = m_form.fields().at(i);
        QWidget *input = m_inputs.at(i);
        if (auto *edit = qobject_cast<QLineEdit *>(input)) {
            // An empty optional text field is left out of the answer; every other input always
            // contributes its value.
            if (!edit->text().isEmpty() || field.required)
                values.insert(field.key, edit->text());
        } else if (auto *real = qobject_cast<QDoubleSpinBox *>(input)) {
            values.insert(field.key, real->value());
        } else if (auto *whole = qobject_cast<QSpinBox *>(input)) {
            values.insert(field.key, whole->value());
        } else if (auto *check = qobject_cast<QCheckBox *>(input)) {
            values.insert(field.key, check->isChecked());
        } else if (auto *combo = qobject_cast<QComboBox *>(input)) {
            // The answer carries the stored choice value, not the title shown.
            values.insert(field.key, combo->currentData().toString());
        }
    }
    return values;
}

void ElicitationDialog::submit()
{
    const QJsonObject content = values();
    const QString problem = m_form.validate(content);
    if (!problem.isEmpty()) {
        m_problem->setText(problem);
        m_problem->show();
        return;
    }
    finish(ElicitationForm::accept(content));
}

void ElicitationDialog::finish(const QJsonObject &answer)
{
    // The first answer wins: once finished, a later Decline, Escape or Submit is ignored.
    if (m_finished)
        return;
    m_finished = true;
    m_answer = answer;
    // The dialog is only hidden, not deleted, so ask() can still read the answer after the signal.
    hide();
    emit answered();
}

QCoro::Task<QJsonObject> ElicitationDialog::ask(QString server, QString message, QJsonObject schema, QWidget *parent)
{
    QPointer<ElicitationDialog> dialog =
        new ElicitationDialog(server, ElicitationForm::fromSchema(message, schema), parent);
    // Deletion stays in ask()'s hands: the dialog must outlive closing until its answer has been
    // read, and it is then removed with deleteLater().
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    co_await qCoro(dialog.data(), &ElicitationDialog::answered);
    // If the dialog was destroyed during the wait, for example along with its parent, the QPointer
    // is null and the answer is cancel.
    if (!dialog)
        co_return ElicitationForm::cancel();
    const QJsonObject answer = dialog->answer();
    dialog->deleteLater();
    co_return answer;
}
