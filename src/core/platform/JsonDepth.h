#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <stdexcept>
#include <string_view>

// Outside JSON (imported files, stored messages, the remote configuration, account and
// provider replies) is checked for nesting before it is parsed. Copying, printing or
// comparing a parsed value recurses once per level, so a list nested 100,000 deep that
// parses fine overflows the stack later, far from where it came in.
class JsonDepth
{
public:
    // Deeper than any format we read (our messages nest three levels, provider replies
    // about eight), shallow enough that every recursion over it is harmless.
    static constexpr int kLimit = 64;
    // Our stored chats nest deeper by design: versions of a message nest inside versions
    // (at most 32 levels of them, four JSON levels each), so a chat's messages get more room.
    static constexpr int kChatLimit = 160;

    // How deeply arrays and objects nest in `text` (0 for a bare value), counting stops
    // once it passes `stopAbove`. Brackets inside strings do not count; the text need not
    // be valid JSON.
    static int of(std::string_view text, int stopAbove = kLimit);
    static bool within(std::string_view text, int limit = kLimit) { return of(text, limit) <= limit; }
    static bool within(const QByteArray &text, int limit = kLimit)
    {
        return within(std::string_view(text.constData(), size_t(text.size())), limit);
    }
    static bool within(const QString &text, int limit = kLimit) { return within(text.toUtf8(), limit); }

    // What a reader says about such input.
    static QString tooDeep(int limit = kLimit);

    // nlohmann's parse without exceptions: discarded when `text` is not JSON or nests
    // deeper than kLimit.
    template <class Json> static Json parse(std::string_view text, int limit = kLimit)
    {
        if (!within(text, limit))
            return Json(Json::value_t::discarded);
        return Json::parse(text, nullptr, false);
    }
    // The same with exceptions: throws std::runtime_error carrying tooDeep() when too deep,
    // Json::exception when not JSON.
    template <class Json> static Json parseOrThrow(std::string_view text)
    {
        if (!within(text))
            throw std::runtime_error(tooDeep().toStdString());
        return Json::parse(text);
    }
    // QJsonDocument::fromJson with our limit (Qt's own is 1024 levels); a deeper text
    // reports QJsonParseError::DeepNesting.
    static QJsonDocument document(const QByteArray &text, QJsonParseError *error = nullptr);
};
