// A chat's stored message list (the "messages" column): arbitrary text. Loading keeps one
// message for each element of a JSON array and none otherwise, and never crashes. A list
// that nests deeper than the limit opens read-only: one notice after its messages, and
// nothing it does writes the stored text. Versions that load can each be shown, and showing
// one loses no message.
#include "FuzzSupport.h"
#include "core/chat/ChatProcess.h"
#include "core/chat/MessageVersions.h"
#include "core/platform/JsonDepth.h"
#include "core/store/DatabaseService.h"

#include <nlohmann/json.hpp>

namespace {

const QString kBook = QStringLiteral("Default");

DatabaseService &database(QString &chatId)
{
    static DatabaseService db;
    static QString chat;
    if (chat.isEmpty()) {
        FuzzSupport::profile();
        db.initialize();
        Note note;
        note.title = QStringLiteral("Fuzzed");
        note.content = QString();
        note.parentId = QStringLiteral("0");
        note.isFolder = 0;
        note.notebookId = kBook;
        chat = db.insertNote(kBook, note);
    }
    chatId = chat;
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString chatId;
    DatabaseService &db = database(chatId);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    db.saveConversation(kBook, chatId, QStringLiteral("model"), text);
    ChatProcess chat(chatId, kBook, {}, nullptr, &db);
    chat._loadMessages();
    const std::string json = text.toStdString();
    const auto parsed = nlohmann::ordered_json::parse(json, nullptr, false);
    const bool deep = !JsonDepth::within(json, JsonDepth::kChatLimit);
    const qsizetype elements = !parsed.is_discarded() && parsed.is_array() ? qsizetype(parsed.size()) : 0;
    const qsizetype expected = elements + (deep ? 1 : 0);
    if (chat.messages().size() != expected || chat.entries().size() != expected || chat.isReadOnly() != deep)
        std::abort();
    if (chat.isReadOnly()) {
        chat.clearMessages();
        chat.deleteMessage(0);
        const auto row = db.getConversation(kBook, chatId);
        if (!row || row->value(QStringLiteral("messages")).toString() != text)
            std::abort();
        return 0;
    }
    MessageVersions::List list = chat.messages();
    auto messageCount = [&list] {
        qsizetype count = 0;
        for (const auto &message : list)
            MessageVersions::visitAll(message, [&count](const auto &) { ++count; });
        return count;
    };
    const qsizetype total = messageCount();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const MessageVersions::Info info = MessageVersions::infoOf(list.at(i));
        if (info.count < 2)
            continue;
        if (!MessageVersions::show(list, int(i), info.count == info.shown ? 1 : info.count) || messageCount() != total)
            std::abort();
    }
    return 0;
}
