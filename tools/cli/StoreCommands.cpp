/*
 * Implements the notebook subcommands on top of the shared DatabaseService. Each command checks
 * its arguments first and returns the usage code on error. It then opens the library and, unless
 * it creates a notebook, checks the name against the discovered notebooks before reading or
 * writing. A std::exception thrown by the store is caught in each command and printed as a
 * failure. takeOption pulls named options out of the arguments, so the count of what remains can
 * be checked exactly.
 */
#include "StoreCommands.h"

#include "CliTranslations.h"

#include "core/chat/ChatExport.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"
#include "core/store/NotebookName.h"

#include <QFileInfo>

#include <exception>
#include <optional>

namespace {

// Removes "--name VALUE" from the arguments. Fails (usage) when the value is missing.
bool takeOption(QStringList &args, const QString &name, std::optional<QString> &value, QTextStream &err)
{
    // Only the first occurrence is taken: in "chats N --order 1 --order 2" the second pair stays,
    // and the count check then fails with usage.
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return true;
    if (at + 1 >= args.size()) {
        err << "velmora-cli: " << name << " needs a value\n";
        return false;
    }
    value = args.at(at + 1);
    args.remove(at, 2);
    return true;
}

int usage(CliContext &context, const char *form)
{
    context.err << "Usage: velmora-cli " << form << "\n";
    return Cli::kUsage;
}

int failed(CliContext &context, const std::exception &e)
{
    context.err << "velmora-cli: " << QString::fromUtf8(e.what()) << "\n";
    return Cli::kFailed;
}

// The library with its notebooks discovered. Reading commands never create a notebook file,
// so a mistyped name is reported instead of becoming an empty notebook.
DatabaseService &openLibrary()
{
    DatabaseService &db = DatabaseService::instance();
    db.initialize();
    return db;
}

bool hasNotebook(DatabaseService &db, const QString &name, CliContext &context)
{
    // An exact, case-sensitive match against the notebooks the library discovered.
    for (const Notebook &notebook : db.getNotebooks()) {
        if (notebook.name == name)
            return true;
    }
    context.err << "velmora-cli: no such notebook: " << name << "\n";
    return false;
}

void printTree(DatabaseService &db, const QString &notebook, const QString &order, QTextStream &out)
{
    // Walks the tree from the root id "0" in the given order. Each depth level adds two spaces and
    // folders get a trailing slash: a chat at depth 2 prints four spaces before its title.
    for (const DatabaseService::TreeEntry &entry : db.getTree(notebook, QStringLiteral("0"), order)) {
        const Note &note = entry.note;
        out << note.id.value_or(QString()) << '\t' << note.updatedAt.toIsoString() << '\t'
            << (note.isFolder == 1 ? "folder" : "chat") << '\t' << QString(entry.depth * 2, QLatin1Char(' '))
            << note.title << (note.isFolder == 1 ? "/" : "") << '\n';
    }
}

} // namespace

namespace StoreCommands {

int createNotebook(CliContext &context)
{
    if (context.args.size() != 1)
        return usage(context, "create-notebook NAME");
    const QString name = context.args.first();
    // The name first: a path such as "../x" must not even be looked at.
    if (const QString problem = NotebookName::problem(name); !problem.isEmpty()) {
        context.err << "velmora-cli: not a valid notebook name: " << problem << "\n";
        return Cli::kFailed;
    }
    try {
        DatabaseService &db = openLibrary();
        // Existence is tested on the file path, so any file already at that path blocks creation.
        if (QFileInfo::exists(db.notebookFilePath(name))) {
            context.err << "velmora-cli: notebook already exists: " << name << "\n";
            return Cli::kFailed;
        }
        const Notebook notebook = db.createLocalNotebook(name);
        db.closeCurrentDatabase();
        context.out << notebook.name << "\n";
        return Cli::kOk;
    } catch (const std::exception &e) {
        return failed(context, e);
    }
}

int notebooks(CliContext &context)
{
    if (!context.args.isEmpty())
        return usage(context, "notebooks");
    try {
        for (const Notebook &notebook : openLibrary().getNotebooks())
            context.out << notebook.name << "\n";
        return Cli::kOk;
    } catch (const std::exception &e) {
        return failed(context, e);
    }
}

int chats(CliContext &context)
{
    std::optional<QString> order;
    if (!takeOption(context.args, QStringLiteral("--order"), order, context.err) || context.args.size() != 1)
        return usage(context, "chats NOTEBOOK [--order N]");
    // Without --order, the chat list's own preference decides, as in the app.
    qint64 index = Prefs::notesOrderBy.value();
    if (order) {
        bool ok = false;
        index = order->toLongLong(&ok);
        if (!ok)
            return usage(context, "chats NOTEBOOK [--order N]  (N is 0, 1, 2 or 3)");
    }
    const QStringList clauses = DatabaseService::orderingClauses();
    const QString clause = index >= 0 && index < clauses.size() ? clauses.at(index) : clauses.first();
    const QString notebook = context.args.first();
    try {
        DatabaseService &db = openLibrary();
        if (!hasNotebook(db, notebook, context))
            return Cli::kFailed;
        printTree(db, notebook, clause, context.out);
        return Cli::kOk;
    } catch (const std::exception &e) {
        return failed(context, e);
    }
}

int search(CliContext &context)
{
    if (context.args.size() != 2)
        return usage(context, "search NOTEBOOK TEXT");
    const QString notebook = context.args.at(0);
    try {
        DatabaseService &db = openLibrary();
        if (!hasNotebook(db, notebook, context))
            return Cli::kFailed;
        for (const Note &note : db.searchNotes(notebook, context.args.at(1)))
            context.out << note.id.value_or(QString()) << '\t' << note.updatedAt.toIsoString() << '\t' << note.title
                        << '\n';
        return Cli::kOk;
    } catch (const std::exception &e) {
        return failed(context, e);
    }
}

int exportChat(CliContext &context)
{
    std::optional<QString> formatName;
    // --all-versions is a flag that may stand anywhere; removeAll drops every copy before the
    // positional count is checked.
    const bool allVersions = context.args.removeAll(QStringLiteral("--all-versions")) > 0;
    if (!takeOption(context.args, QStringLiteral("--format"), formatName, context.err) || context.args.size() != 2)
        return usage(context, "export NOTEBOOK CHAT_ID [--format md|json|html] [--all-versions]");
    const std::optional<ChatExport::Format> format =
        formatName ? ChatExport::formatFromName(*formatName) : ChatExport::Format::Markdown;
    if (!format)
        return usage(context, "export NOTEBOOK CHAT_ID [--format md|json|html] [--all-versions]");
    const QString notebook = context.args.at(0);
    const QString chatId = context.args.at(1);
    try {
        DatabaseService &db = openLibrary();
        if (!hasNotebook(db, notebook, context))
            return Cli::kFailed;
        // A missing chat or an unreadable stored list surfaces here as an exception and is
        // reported as a failure.
        ChatExport::Chat chat = ChatExport::load(db, notebook, chatId);
        chat.allVersions = allVersions;
        ChatExport exporter;
        const QByteArray bytes = exporter.render(chat, *format);
        // The page and the transcript end with their own line break; the stored list has none.
        context.out << QString::fromUtf8(bytes) << (*format == ChatExport::Format::Json ? "\n" : "");
        return Cli::kOk;
    } catch (const std::exception &e) {
        return failed(context, e);
    }
}

int deleteChat(CliContext &context)
{
    if (context.args.size() != 2)
        return usage(context, "delete NOTEBOOK CHAT_ID");
    const QString notebook = context.args.at(0);
    const QString chatId = context.args.at(1);
    try {
        DatabaseService &db = openLibrary();
        if (!hasNotebook(db, notebook, context))
            return Cli::kFailed;
        // Only the row is read, never the messages: this is the way out for a chat whose
        // stored list the app refuses to touch.
        const Note note = db.getNote(notebook, chatId);
        // Only chats are deleted; a folder id is refused with exit code 1.
        if (note.isFolder == 1) {
            context.err << "velmora-cli: not a chat: " << chatId << "\n";
            return Cli::kFailed;
        }
        db.deleteNote(notebook, chatId);
        context.out << chatId << "\n";
        return Cli::kOk;
    } catch (const std::exception &e) {
        return failed(context, e);
    }
}

int importChat(CliContext &context)
{
    std::optional<QString> folder;
    if (!takeOption(context.args, QStringLiteral("--folder"), folder, context.err) || context.args.size() != 2)
        return usage(context, "import NOTEBOOK FILE [--folder ID]");
    CliTranslations::ensureLoaded();
    const QString notebook = context.args.at(0);
    // The file is read and checked before the library is opened, so a bad file leaves every
    // notebook untouched.
    const ChatExport::Imported imported = ChatExport::readImport(context.args.at(1));
    if (!imported.problem.isEmpty()) {
        context.err << "velmora-cli: " << imported.problem << "\n";
        return Cli::kFailed;
    }
    try {
        DatabaseService &db = openLibrary();
        if (!hasNotebook(db, notebook, context))
            return Cli::kFailed;
        // A given --folder must name a folder in this notebook; without one, the chat goes under
        // the root id "0", using the current model id from the preferences.
        if (folder && db.getNote(notebook, *folder).isFolder != 1) {
            context.err << "velmora-cli: not a folder: " << *folder << "\n";
            return Cli::kFailed;
        }
        context.out << ChatExport::addImported(db, notebook, folder.value_or(QStringLiteral("0")), imported,
                                               Prefs::currentModelId())
                    << "\n";
        return Cli::kOk;
    } catch (const std::exception &e) {
        return failed(context, e);
    }
}

} // namespace StoreCommands
