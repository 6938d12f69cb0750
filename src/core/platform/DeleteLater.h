#pragma once

#include <QObject>

// Deleter for smart pointers to QObjects that may be inside one of their own signals.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
