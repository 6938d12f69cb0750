/*
 * Makes a new chat beside the original from the first messages of the list as shown. fork checks
 * that the source is a chat and that the index exists, then strips other versions from the kept
 * messages. It writes them as a JSON array and adds that through ChatExport::addImported under the
 * original's parent, with the original row's model id. forkStored parses the stored list first and
 * then does the same.
 */
#include "core/chat/ChatFork.h"

#include "core/chat/ChatExport.h"
#include "core/store/DatabaseService.h"

#include <stdexcept>

QString ChatFork::forkTitle(const QString &title)
{
    return title + QStringLiteral(" (fork)");
}

QString ChatFork::fork(DatabaseService &db, const QString &notebook, const QString &chatId,
                       const MessageVersions::List &shown, int index)
{
    const Note source = db.getNote(notebook, chatId);
    if (source.isFolder != 0)
        throw std::runtime_error("Not a chat: " + chatId.toStdString());
    // index is inclusive: index 2 keeps three messages. An empty list, such as forkStored's "[]"
    // for a chat without a row, always throws here.
    if (index < 0 || index >= shown.size())
        throw std::runtime_error("No message at index " + std::to_string(index));
    MessageVersions::Message array = MessageVersions::Message::array();
    for (MessageVersions::Message &message : MessageVersions::withoutVersions(shown.first(index + 1)))
        array.push_back(std::move(message));
    const std::optional<RowMap> row = db.getConversation(notebook, chatId);
    const QString modelId = row ? row->value(QStringLiteral("model_id")).toString() : QString();
    ChatExport::Imported copy;
    copy.messages =
        QString::fromStdString(array.dump(-1, ' ', false, MessageVersions::Message::error_handler_t::replace));
    copy.title = forkTitle(source.title);
    return ChatExport::addImported(db, notebook, source.parentId, copy, modelId);
}

QString ChatFork::forkStored(DatabaseService &db, const QString &notebook, const QString &chatId, int index)
{
    const std::optional<RowMap> row = db.getConversation(notebook, chatId);
    const std::optional<MessageVersions::List> list =
        MessageVersions::parse(row ? row->value(QStringLiteral("messages")).toString() : QStringLiteral("[]"));
    if (!list)
        throw std::runtime_error("The chat's stored messages cannot be read");
    return fork(db, notebook, chatId, *list, index);
}
