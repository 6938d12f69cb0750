/*
 * Lists, adds and removes prompts in the library folder. Each path goes through loadLibrary, which
 * loads translations and then passes the default prompts and an error prefix to
 * PromptLibrary::load. Adding reads the prompt's text from standard input and writes it as a file.
 * Removing deletes only a prompt that is not a default and has a file.
 */
#include "PromptCommands.h"

#include "CliTranslations.h"
#include "core/prompts/PromptLibrary.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

int promptUsage(CliContext &context)
{
    context.err << "Usage: velmora-cli prompts\n"
                << "       velmora-cli prompts add TITLE   (the prompt's text on standard input)\n"
                << "       velmora-cli prompts remove TITLE\n";
    return Cli::kUsage;
}

QList<Prompt> loadLibrary(const QString &dir)
{
    CliTranslations::ensureLoaded();
    return PromptLibrary::load(dir, PromptLibrary::defaultPrompts(), QStringLiteral("Error loading prompts: "));
}

} // namespace

int PromptCommands::run(CliContext &context)
{
    QStringList args = context.args;
    const QString dir = PromptLibrary::promptsDir();
    if (args.isEmpty()) {
        for (const Prompt &prompt : loadLibrary(dir))
            context.out << prompt.title << '\n';
        return Cli::kOk;
    }
    const QString action = args.takeFirst();
    // Add and remove each take exactly one title; only the listing takes none.
    if (args.size() != 1)
        return promptUsage(context);
    const QString title = args.first();

    if (action == QLatin1String("add")) {
        QFile input;
        // Standard input is wrapped in a QFile; if it cannot be opened, usage is printed.
        if (!input.open(stdin, QIODevice::ReadOnly))
            return promptUsage(context);
        // All of standard input is read, so the command waits until the input is closed.
        const QString content = QString::fromUtf8(input.readAll());
        if (title.isEmpty() || content.isEmpty()) {
            context.err << "velmora-cli prompts add: the title and the text (standard input) must not be empty\n";
            return Cli::kFailed;
        }
        // The editor's load creates the folder; a write into a missing one would fail.
        loadLibrary(dir);
        if (!PromptLibrary::write(dir, title, content)) {
            context.err << "velmora-cli prompts add: the prompt could not be written to "
                        << QDir(dir).filePath(PromptLibrary::fileNameFor(title)) << "\n";
            return Cli::kFailed;
        }
        return Cli::kOk;
    }
    if (action == QLatin1String("remove")) {
        // The first prompt whose title matches exactly (case-sensitive) decides the outcome.
        for (const Prompt &prompt : loadLibrary(dir)) {
            if (prompt.title != title)
                continue;
            if (prompt.isDefault || !prompt.filePath) {
                context.err << "velmora-cli prompts remove: default prompts cannot be removed\n";
                return Cli::kFailed;
            }
            // A failed removal returns exit code 1 without a message.
            return PromptLibrary::remove(*prompt.filePath) ? Cli::kOk : Cli::kFailed;
        }
        context.err << "velmora-cli prompts remove: no prompt titled: " << title << "\n";
        return Cli::kFailed;
    }
    return promptUsage(context);
}
