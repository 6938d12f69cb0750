#pragma once

#include <QObject>

// Return (and the keypad's Enter) presses the focused button, as Space does: keyboard users
// expect it of every button, and Qt gives it only to a dialog's default push button.
class ReturnPressesButtons : public QObject
{
    Q_OBJECT

public:
    // Once per application; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
