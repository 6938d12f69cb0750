/*
 * Implements the versions and fork subcommands on the chat database. Each command takes its own
 * flag and values out of `context.args` and must be left with exactly a notebook and a chat id.
 * openChat then initializes the DatabaseService singleton and checks that the notebook exists and
 * that the note is not a folder. versions either lists the messages that have several versions or
 * switches the shown version inside saveConversation's callback, working on the list as stored at
 * write time. fork passes the work to ChatFork::forkStored, and any std::exception in either
 * command is printed and becomes kFailed.
 */
#include "VersionCommands.h"

#include "core/chat/ChatFork.h"
#include "core/chat/MessageVersions.h"
#include "core/store/DatabaseService.h"

#include <exception>
#include <optional>
#include <stdexcept>

namespace {

constexpr const char *kVersionsUsage = "versions NOTEBOOK CHAT_ID [--show INDEX VERSION]";
constexpr const char *kForkUsage = "fork NOTEBOOK CHAT_ID --at INDEX";

// Prints the given usage form to the error stream and answers the usage code.
int versionsUsage(CliContext &context, const char *form)
{
    context.err << "Usage: velmora-cli " << form << "\n";
    return Cli::kUsage;
}

// A whole non-negative number, as indexes and versions are written.
std::optional<int> versionNumberOf(const QString &text)
{
    // Only text that toInt fully parses and that is at least 0 is accepted: "3" gives 3, while
    // "-1", "2x" and "" give nullopt.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

// The library, with the notebook and the chat checked; a message on `err` and none otherwise.
DatabaseService *openChat(const QString &notebook, const QString &chatId, CliContext &context)
{
    DatabaseService &db = DatabaseService::instance();
    // Called on every command before any lookup.
    db.initialize();
    bool found = false;
    // Notebook names are compared exactly against every stored notebook.
    for (const Notebook &candidate : db.getNotebooks())
        found = found || candidate.name == notebook;
    if (!found) {
        context.err << "velmora-cli: no such notebook: " << notebook << "\n";
        return nullptr;
    }
    // A note with a nonzero isFolder is refused; only other notes go on as chats.
    if (db.getNote(notebook, chatId).isFolder != 0) {
        context.err << "velmora-cli: not a chat: " << chatId << "\n";
        return nullptr;
    }
    return &db;
}

// The stored list with every versions field checked: the index of the first unsound one,
// or -1.
int firstUnsound(const MessageVersions::List &list)
{
    // Scans every message in order; the write callback uses the returned index to name the first
    // bad message in its error.
    for (qsizetype i = 0; i < list.size(); ++i)
        if (!MessageVersions::isSound(list.at(i)))
            return int(i);
    return -1;
}

QString encodedList(const MessageVersions::List &list)
{
    // Rebuilds the list as one JSON array and dumps it compactly; ensure_ascii is off, and the
    // replace handler substitutes invalid UTF-8 instead of throwing.
    MessageVersions::Message array = MessageVersions::Message::array();
    for (const MessageVersions::Message &message : list)
        array.push_back(message);
    return QString::fromStdString(array.dump(-1, ' ', false, MessageVersions::Message::error_handler_t::replace));
}

} // namespace

namespace VersionCommands {

int versions(CliContext &context)
{
    QStringList &args = context.args;
    std::optional<int> index, version;
    // --show may appear anywhere; it and its two values are removed so that only the two
    // positional arguments remain.
    if (const qsizetype at = args.indexOf(QStringLiteral("--show")); at >= 0) {
        // Fewer than two values after --show is a usage error: for [nb, id, --show, 3], at is 2
        // and 4 >= 4.
        if (at + 2 >= args.size())
            return versionsUsage(context, kVersionsUsage);
        index = versionNumberOf(args.at(at + 1));
        version = versionNumberOf(args.at(at + 2));
        if (!index || !version)
            return versionsUsage(context, kVersionsUsage);
        args.remove(at, 3);
    }
    if (args.size() != 2)
        return versionsUsage(context, kVersionsUsage);
    const QString notebook = args.at(0);
    const QString chatId = args.at(1);
    try {
        DatabaseService *db = openChat(notebook, chatId, context);
        if (!db)
            return Cli::kFailed;
        if (!index) {
            // A chat with no conversation row is read as "[]", so it prints nothing and succeeds.
            const std::optional<RowMap> row = db->getConversation(notebook, chatId);
            const std::optional<MessageVersions::List> list =
                MessageVersions::parse(row ? row->value(QStringLiteral("messages")).toString() : QStringLiteral("[]"));
            if (!list)
                throw std::runtime_error("the chat's stored messages cannot be read");
            bool unsound = false;
            // Each unreadable message is reported and the listing goes on, but the exit code
            // becomes kFailed.
            for (qsizetype i = 0; i < list->size(); ++i) {
                if (!MessageVersions::isSound(list->at(i))) {
                    context.err << "velmora-cli: the versions of message " << i << " cannot be read\n";
                    unsound = true;
                    continue;
                }
                const MessageVersions::Info info = MessageVersions::infoOf(list->at(i));
                // Only messages with more than one version are printed, as index, count and shown
                // version.
                if (info.count > 1)
                    context.out << i << '\t' << info.count << '\t' << info.shown << '\n';
            }
            return unsound ? Cli::kFailed : Cli::kOk;
        }

        // The switch is made on the list as stored inside the write's transaction.
        QString problem;
        const std::optional<RowMap> row = db->getConversation(notebook, chatId);
        // The model id is read before the write so that saveConversation gets it back; with no row
        // it is empty.
        const QString modelId = row ? row->value(QStringLiteral("model_id")).toString() : QString();
        // The callback checks and changes the stored list and returns it encoded; a failed check
        // throws with a message naming the problem.
        db->saveConversation(notebook, chatId, modelId, [&](const std::optional<QString> &stored) {
            std::optional<MessageVersions::List> list = MessageVersions::parse(stored.value_or(QStringLiteral("[]")));
            if (!list)
                throw std::runtime_error("the chat's stored messages cannot be read");
            // Every message must be readable before any switch, not only the one being switched.
            const int unsound = firstUnsound(*list);
            if (unsound >= 0)
                throw std::runtime_error("the versions of message " + std::to_string(unsound) + " cannot be read");
            // show fails when the index or the version does not exist, for example "message 3 has
            // no version 5".
            if (!MessageVersions::show(*list, *index, *version))
                throw std::runtime_error("message " + std::to_string(*index) + " has no version " +
                                         std::to_string(*version));
            return encodedList(*list);
        });
        return Cli::kOk;
    } catch (const std::exception &e) {
        context.err << "velmora-cli: " << QString::fromUtf8(e.what()) << "\n";
        return Cli::kFailed;
    }
}

int fork(CliContext &context)
{
    QStringList &args = context.args;
    const qsizetype at = args.indexOf(QStringLiteral("--at"));
    // --at must be present and followed by a value.
    if (at < 0 || at + 1 >= args.size())
        return versionsUsage(context, kForkUsage);
    const std::optional<int> index = versionNumberOf(args.at(at + 1));
    // The flag is removed even when its value is invalid; the check below then rejects the
    // command.
    args.remove(at, 2);
    if (!index || args.size() != 2)
        return versionsUsage(context, kForkUsage);
    try {
        DatabaseService *db = openChat(args.at(0), args.at(1), context);
        if (!db)
            return Cli::kFailed;
        // Whatever forkStored returns is printed as one line.
        context.out << ChatFork::forkStored(*db, args.at(0), args.at(1), *index) << "\n";
        return Cli::kOk;
    } catch (const std::exception &e) {
        context.err << "velmora-cli: " << QString::fromUtf8(e.what()) << "\n";
        return Cli::kFailed;
    }
}

} // namespace VersionCommands
