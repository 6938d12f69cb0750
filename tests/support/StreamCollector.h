#pragma once

#include "core/providers/net/ReplyStream.h"

#include <QStringList>
#include <QTest>

#include <memory>

// Subscribes to a reply stream and records what it delivers, in order.
struct StreamCollector
{
    QStringList pieces;
    QStringList errors;
    QStringList causes; // the plain-words cause of each error, "" when none
    int ends = 0;
    bool pieceAfterEnd = false;
    std::unique_ptr<ReplyStream> stream;

    explicit StreamCollector(ReplyStream *s)
        : stream(s)
    {
        QObject::connect(s, &ReplyStream::pieceReceived, [this](const QString &p) {
            if (ends > 0 || !errors.isEmpty())
                pieceAfterEnd = true;
            pieces << p;
        });
        QObject::connect(s, &ReplyStream::errorOccurred, [this](const QString &e, const QString &cause) {
            errors << e;
            causes << cause;
        });
        QObject::connect(s, &ReplyStream::finished, [this] { ++ends; });
    }

    // Waits (running the event loop) until the stream has ended; false on time-out.
    bool wait(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return ends > 0; }, timeoutMs);
    }

    QString text() const { return pieces.join(QString()); }
    QString error() const { return errors.value(0); }
    QString cause() const { return causes.value(0); }
};
