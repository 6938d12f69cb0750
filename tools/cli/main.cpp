// velmora-cli: the user's notebooks, models and prompts from the command line. Honours VELMORA_SUPPORT_DIR
// (where the notebook files are) and VELMORA_CONFIG_DIR (the preferences).
#include "AccountCommand.h"
#include "AskCommand.h"
#include "CliCommand.h"
#include "ModelCommands.h"
#include "NetworkOptions.h"
#include "PromptCommands.h"
#include "StoreCommands.h"
#include "TerminalOutput.h"
#include "ToolCommands.h"
#include "VersionCommands.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

// Every subcommand, one line each; a new subcommand adds its own source file and a line here.
const CliCommand kCommands[] = {
    {"create-notebook", "NAME", "create a notebook with its first chat \"Default\"", StoreCommands::createNotebook},
    {"notebooks", "", "list the notebooks", StoreCommands::notebooks},
    {"chats", "NOTEBOOK [--order N]", "list the chat tree (order 0 newest, 1 oldest, 2 title A-Z, 3 title Z-A)",
     StoreCommands::chats},
    {"search", "NOTEBOOK TEXT", "find chats by title, content or messages", StoreCommands::search},
    {"export", "NOTEBOOK CHAT_ID [--format md|json|html] [--all-versions]",
     "write a chat as Markdown, its stored JSON or a self-contained HTML page (the shown path, or every version)",
     StoreCommands::exportChat},
    {"delete", "NOTEBOOK CHAT_ID", "delete a chat, also one the app cannot open", StoreCommands::deleteChat},
    {"import", "NOTEBOOK FILE [--folder ID]", "add a chat exported as JSON, at the top or in a folder",
     StoreCommands::importChat},
    {"versions", "NOTEBOOK CHAT_ID [--show INDEX VERSION]",
     "list the messages with versions (index, versions, the one shown), or show another version",
     VersionCommands::versions},
    {"fork", "NOTEBOOK CHAT_ID --at INDEX", "copy a chat up to a message into a new chat beside it; prints its id",
     VersionCommands::fork},
    {"ask", AskCommand::kArguments, AskCommand::kSummary, AskCommand::run},
    {"models", ModelCommands::kArguments, ModelCommands::kSummary, ModelCommands::run},
    {"prompts", PromptCommands::kArguments, PromptCommands::kSummary, PromptCommands::run},
    {"account", AccountCommand::kArguments, AccountCommand::kSummary, AccountCommand::run},
    {"tools", ToolCommands::kArguments, ToolCommands::kSummary, ToolCommands::run},
};

// Pads each "  name arguments" column to 48 characters before the summary; for example "  fork
// NOTEBOOK CHAT_ID --at INDEX" is 34 characters and gets 14 spaces. leftJustified does not
// truncate, so a longer column only pushes its summary to the right.
void printUsage(QTextStream &stream)
{
    stream << "Usage: velmora-cli COMMAND [ARGS]\n       velmora-cli --version\n\nCommands:\n";
    for (const CliCommand &command : kCommands) {
        const QString line =
            QStringLiteral("  %1 %2").arg(QString::fromUtf8(command.name), QString::fromUtf8(command.arguments));
        stream << line.leftJustified(48) << "  " << command.summary << "\n";
    }
    stream << "\nNetwork options, for any command: " << NetworkOptions::kUsage
           << "\n  (the network settings and the environment's *_PROXY variables apply otherwise)\n";
    // Flushed here because callers return right after printing.
    stream.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    // Drops the program name so args holds only the command and its arguments.
    QStringList args = QCoreApplication::arguments().mid(1);

    // The service's informational log lines are for the app's log, not the terminal.
    if (args.contains(QStringLiteral("--verbose")))
        args.removeAll(QStringLiteral("--verbose"));
    else
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.info=false\nvelmora.*.debug=false"));

    // The app's log handler: every log line is redacted and cut like the app's.
    Logging::install();
    // stdout and stderr are wrapped in TerminalOutput devices of different kinds, and every
    // command writes through the streams built on them.
    TerminalOutput outDevice(stdout, TerminalOutput::Kind::Output);
    TerminalOutput errDevice(stderr, TerminalOutput::Kind::Errors);
    QTextStream out(&outDevice);
    QTextStream err(&errDevice);
    // When NetworkOptions::apply answers a code, the program ends with it before any command runs.
    if (const std::optional<int> code = NetworkOptions::apply(args, err)) {
        err.flush();
        return *code;
    }
    // With no arguments the usage goes to stderr with the usage code; with an explicit help it
    // goes to stdout with kOk.
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("help")) {
        printUsage(args.isEmpty() ? err : out);
        return args.isEmpty() ? Cli::kUsage : Cli::kOk;
    }
    if (args.first() == QLatin1String("--version")) {
        out << "velmora-cli " << CommonUtil::getAppVersion() << "\n";
        out.flush();
        return Cli::kOk;
    }
    // The first remaining word names the command; the rest is passed on in the context.
    const QString name = args.takeFirst();
    // Command names are compared exactly, in table order.
    for (const CliCommand &command : kCommands) {
        if (name == QLatin1String(command.name)) {
            CliContext context{args, out, err};
            const int code = command.run(context);
            // Both streams are flushed before returning so that buffered output is not lost.
            out.flush();
            err.flush();
            return code;
        }
    }
    // An unknown command is followed by the full usage on stderr.
    err << "velmora-cli: unknown command: " << name << "\n\n";
    printUsage(err);
    return Cli::kUsage;
}
