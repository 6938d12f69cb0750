#pragma once

#include "core/tools/ElicitationForm.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QList>

class QLabel;
class QWidget;

// The form a tool server asks the user to fill: its message (plain text, it is the
// server's), one input per field starting at the field's default, and Submit, Decline or
// Cancel. Never modal for the whole app; ask() waits for the answer without a nested loop.
class ElicitationDialog : public QDialog
{
    Q_OBJECT
public:
    ElicitationDialog(const QString &server, ElicitationForm form, QWidget *parent = nullptr);

    // The answer for the server once the dialog has closed (decline until then).
    QJsonObject answer() const { return m_answer; }
    // The values the inputs hold now.
    QJsonObject values() const;

    static QCoro::Task<QJsonObject> ask(QString server, QString message, QJsonObject schema, QWidget *parent);

signals:
    void answered();

private:
    void submit();
    void finish(const QJsonObject &answer);

    ElicitationForm m_form;
    QList<QWidget *> m_inputs;
    QLabel *m_problem;
    QJsonObject m_answer = ElicitationForm::decline();
    bool m_finished = false;
};
