/*
 * Shared steps for every transport: the error text for an oversized message, and the parsing that
 * turns one received payload into JSON-RPC objects emitted through messageReceived.
 */
#include "core/tools/ToolTransport.h"

#include "core/platform/JsonDepth.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

QString ToolTransport::tooLargeError()
{
    // With the 16 MiB cap this reads "larger than 16 MB".
    return QStringLiteral("the server sent a message larger than %1 MB").arg(kMaxMessageBytes / (1024 * 1024));
}

void ToolTransport::deliver(QByteArrayView payload)
{
    QJsonParseError error{};
    const QJsonDocument document = JsonDepth::document(payload.toByteArray(), &error);
    if (document.isObject()) {
        emit messageReceived(document.object());
        return;
    }
    if (document.isArray()) {
        // In a batch each object is emitted in order; elements that are not objects are skipped
        // without a log line.
        for (const QJsonValue &item : document.array()) {
            if (item.isObject())
                emit messageReceived(item.toObject());
        }
        return;
    }
    constexpr qsizetype kShown = 200;
    // At most the first 200 bytes are shown, control characters replaced by spaces so the log
    // stays on one line, with "…" appended when the payload was longer.
    QString shown = QString::fromUtf8(payload.first(std::min(payload.size(), kShown)));
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    emit logLine(QStringLiteral("ignored output that is not a JSON-RPC message: %1%2")
                     .arg(shown, payload.size() > kShown ? QStringLiteral("…") : QString()));
}
