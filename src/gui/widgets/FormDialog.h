#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// A small modal form of the account screens: a title, text lines, inputs whose validators
// run on confirm (their messages show under each input), and cancel/confirm buttons.
// Confirm closes the dialog only when every input passes, then emits `confirmed`.
// Opened with open(), never exec().
class FormDialog : public QDialog
{
    Q_OBJECT
public:
    using Validator = std::function<QString(const QString &value)>; // "" when valid

    FormDialog(const QString &title, QWidget *parent);

    void addText(const QString &text, const QString &objectName, bool smallItalic = false);
    QLineEdit *addInput(const QString &label, const QString &objectName, bool masked, Validator validator);
    void setButtons(const QString &cancel, const QString &confirm, bool destructive = false, bool filled = false);
    // Cross-input validators read the other inputs' values.
    QString value(const QString &objectName) const;

    // A dialog that is not dismissible closes only through its confirm button.
    void setDismissible(bool dismissible);
    void reject() override;

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void confirmed();

private:
    void confirm();

    struct Input
    {
        QLineEdit *edit;
        QLabel *message;
        Validator validator;
    };
    QVBoxLayout *m_body;
    QList<Input> m_inputs;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
    bool m_dismissible = true;
};

// The modal progress dialog: a spinning ring and a text side by side. While its flow runs
// nothing else closes it (Escape, the window's close button, Alt+F4, reject()), so no second
// action can start beside the first; the flow ends it with finish().
class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    ProgressDialog(const QString &text, QWidget *parent);

    bool isBusy() const { return m_busy; }
    void finish();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_busy = true;
};
