/*
 * Measures bracket nesting in a single scan that tracks string and escape state, so callers can
 * refuse deep JSON before any parser recurses over it; document() runs that check ahead of
 * QJsonDocument.
 */
#include "core/platform/JsonDepth.h"

int JsonDepth::of(std::string_view text, int stopAbove)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash escapes exactly the next character, so \" inside a string does not end
            // the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                // Returns at the first level past stopAbove. With the default 64, the scan stops
                // at the 65th nested opener.
                if (deepest > stopAbove)
                    return deepest;
            }
            break;
        case ']':
        case '}':
            // Unmatched closers are ignored, so depth never goes below zero.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

QString JsonDepth::tooDeep(int limit)
{
    return QStringLiteral("the JSON nests deeper than %1 levels").arg(limit);
}

QJsonDocument JsonDepth::document(const QByteArray &text, QJsonParseError *error)
{
    if (!within(text)) {
        if (error) {
            error->error = QJsonParseError::DeepNesting;
            error->offset = 0;
        }
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(text, error);
}
