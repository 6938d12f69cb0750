#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// A tool's answer: its content items, the optional structured value and whether the tool
// reported an error. Built from the server's untrusted JSON: unknown item types are kept
// as "unsupported" and binary data is decoded only when it is valid base64.
struct ToolCallResult
{
    struct Item
    {
        enum class Kind
        {
            Text,
            Image,
            Audio,
            Resource,     // an embedded resource: text or a blob
            ResourceLink, // a link to a resource the server offers
            Unsupported,
        };
        Kind kind = Kind::Unsupported;
        QString text;    // text, or an embedded resource's text
        QByteArray data; // decoded image, audio or blob bytes
        QString mimeType;
        QString uri;      // resources and links
        QString name;     // links
        QString typeName; // the type the server gave
    };

    QList<Item> content;
    QJsonObject structuredContent;
    bool hasStructuredContent = false;
    bool isError = false;

    static ToolCallResult fromJson(const QJsonObject &result);
    // The result as text: text items as they are, other items as one bracketed line each,
    // the structured value as compact JSON when no text item carries it.
    QString text() const;
};
