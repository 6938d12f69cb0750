/*
 * Implements the ask subcommand. run parses flags and free words into the question, then either
 * picks a catalogue model by id or builds a custom one from --type, --base-url, --model-id and
 * VELMORA_API_KEY. Without a notebook, ask binds the model on an AllAIService and prints the
 * stream's pieces as they arrive. With --notebook and --chat, askInChat holds a per-chat write
 * lock, loads the chat into a ChatProcess and prints only the growth of its reply message. Both
 * paths end the event loop with the exit code, printing thinking to standard error and usage as
 * one JSON line when asked.
 */
#include "AskCommand.h"

#include "CliCommand.h"
#include "CliTranslations.h"
#include "core/settings/Prefs.h"

#include "core/catalogue/AIModel.h"
#include "core/chat/ChatProcess.h"
#include "core/chat/ChatWriteLock.h"
#include "core/chat/ReplyStats.h"
#include "core/network/NetworkRoutes.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/platform/TerminalText.h"
#include "core/providers/AllAIService.h"
#include "core/providers/net/ReplyStream.h"
#include "core/store/DatabaseService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTextStream>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include <stdio.h>
#include <unistd.h>

namespace {

// Output switches that are copied by value into the stream handlers.
struct AskOptions
{
    bool showThinking = false;
    bool usage = false;
};

// Thinking goes to standard error, dimmed when that is a terminal.
void printThinking(CliContext &context, const QString &text)
{
    // Checked once per process; the dimming escape codes go only to a terminal, so redirected
    // error output stays plain.
    static const bool terminal = ::isatty(::fileno(stderr)) == 1;
    const QString clean = TerminalText::clean(text);
    if (terminal)
        context.err << "\x1b[2m" << clean << "\x1b[0m";
    else
        context.err << clean;
    context.err.flush();
}

// One JSON line of the counts and times; a key the provider sent no count for is left out.
void printUsage(CliContext &context, const ReplyStats &stats)
{
    const nlohmann::ordered_json all = stats.toJson();
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    // Keys are copied in this fixed order into an insertion-ordered object, so the printed fields
    // keep the same order whatever toJson lists.
    for (const char *key : {"input_tokens", "output_tokens", "reasoning_tokens", "cached_tokens", "first_token_s",
                            "total_s", "tokens_per_s"}) {
        if (all.contains(key))
            line[key] = all[key];
    }
    context.err << QString::fromStdString(line.dump()) << "\n";
    context.err.flush();
}

// Binds the model, then streams; ends the event loop with the exit code.
QCoro::Task<> ask(AllAIService *ai, AIModel model, QString text, CliContext *context, AskOptions options)
{
    auto printError = [context](const QString &line) {
        context->err << line << "\n";
        context->err.flush();
    };
    const QString systemPrompt = Prefs::systemPrompt.value();
    try {
        co_await ai->setAIModel(model, systemPrompt, CommonUtil::getPlatform(), CommonUtil::getAppVersion());
    } catch (const std::exception &e) {
        printError(QStringLiteral("velmora-cli: ") + QString::fromUtf8(e.what()));
        QCoreApplication::exit(Cli::kFailed);
        co_return;
    }
    ReplyStream *stream = ai->chatStream(text, {});
    // Parenting the stream to the application keeps it alive after this coroutine returns, which
    // happens right after the handlers are connected.
    stream->setParent(QCoreApplication::instance());
    // State shared by the handlers is held in shared_ptrs because the lambdas outlive this
    // coroutine's frame.
    auto failed = std::make_shared<bool>(false);
    QObject::connect(stream, &ReplyStream::pieceReceived, [context](const QString &piece) {
        context->out << piece;
        context->out.flush();
    });
    auto meter = std::make_shared<ReplyMeter>();
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    meter->start(0);
    auto thinkingOpen = std::make_shared<bool>(false);
    QObject::connect(stream, &ReplyStream::eventReceived,
                     [context, options, meter, timer, thinkingOpen](const ReplyEvent &event) {
                         // Every event feeds the meter with the milliseconds since the stream was
                         // created, whether or not thinking is shown.
                         meter->onEvent(event, double(timer->nsecsElapsed()) / 1e6);
                         if (!options.showThinking)
                             return;
                         if (event.kind == ReplyEvent::Kind::Thinking) {
                             printThinking(*context, event.text);
                             *thinkingOpen = true;
                         } else if (event.kind == ReplyEvent::Kind::Answer && *thinkingOpen) {
                             // The thinking ends on its own line before the answer starts.
                             context->err << "\n";
                             context->err.flush();
                             *thinkingOpen = false;
                         }
                     });
    QObject::connect(stream, &ReplyStream::errorOccurred,
                     [failed, printError](const QString &error, const QString &cause) {
                         *failed = true;
                         printError(cause.isEmpty() ? error : error + QLatin1Char('\n') + cause);
                     });
    QObject::connect(stream, &ReplyStream::finished, [failed, options, context, meter, timer] {
        // Usage is printed only on success, after the answer's output is flushed, so the counts
        // come after the answer.
        if (options.usage && !*failed) {
            meter->end(double(timer->nsecsElapsed()) / 1e6);
            context->out.flush();
            printUsage(*context, meter->stats());
        }
        // The exit code depends on whether errorOccurred fired before this.
        QCoreApplication::exit(*failed ? Cli::kFailed : Cli::kOk);
    });
}

// Sends through the chat's own session, with its stored history, and prints the reply as
// it grows. The session stores the exchange exactly as the app does.
int askInChat(const QString &notebook, const QString &chatId, const AIModel &model, const QString &text,
              bool regenerate, CliContext &context, AskOptions options)
{
    // Held from the read to the store: another writer's exchange never slips in between.
    ChatWriteLock lock(notebook, chatId);
    // A lock held elsewhere ends the command at once with the failed code.
    if (!lock.tryLock()) {
        context.err << "velmora-cli: another velmora-cli is writing to this chat; try again when it is done\n";
        return Cli::kFailed;
    }
    DatabaseService &db = DatabaseService::instance();
    try {
        db.initialize();
        bool found = false;
        // The notebook is checked by name before the chat is read, so an unknown notebook gets its
        // own message.
        for (const Notebook &candidate : db.getNotebooks())
            found = found || candidate.name == notebook;
        if (!found) {
            context.err << "velmora-cli: no such notebook: " << notebook << "\n";
            return Cli::kFailed;
        }
        if (db.getNote(notebook, chatId).isFolder == 1) {
            context.err << "velmora-cli: not a chat: " << chatId << "\n";
            return Cli::kFailed;
        }
    } catch (const std::exception &e) {
        context.err << "velmora-cli: " << QString::fromUtf8(e.what()) << "\n";
        return Cli::kFailed;
    }

    QNetworkAccessManager network;
    NetworkRoutes::instance().watch(&network);
    std::unique_ptr<ChatProcess> session;
    qsizetype before = -1; // messages before the send; the reply comes right after the question
    qsizetype printed = 0;
    qsizetype thinkingPrinted = 0;
    // Returns the message right after the question, or null until before is set and the reply has
    // been appended; e.g. with 4 messages before the send, the question is index 4 and the reply
    // index 5.
    auto reply = [&]() -> const ChatProcess::Message * {
        if (!session || before < 0 || session->messages().size() <= before + 1)
            return nullptr;
        return &session->messages().at(before + 1);
    };
    // Called on each session update with the whole content and reasoning so far, so only the part
    // past printed or thinkingPrinted is written; e.g. content "Hello wor" after 5 printed
    // characters writes " wor".
    auto onUpdate = [&](const QString &, bool finished, const QString &) {
        const ChatProcess::Message *r = reply();
        // A reply that became an error is not echoed as content; its text goes to standard error
        // once the reply has finished.
        if (r && !r->contains("error") && options.showThinking && r->contains("reasoning") &&
            (*r)["reasoning"].is_string()) {
            const QString thinking = QString::fromStdString((*r)["reasoning"].get<std::string>());
            if (thinking.size() > thinkingPrinted) {
                printThinking(context, thinking.mid(thinkingPrinted));
                thinkingPrinted = thinking.size();
            }
        }
        if (r && !r->contains("error")) {
            const QString content = QString::fromStdString((*r)["content"].get<std::string>());
            context.out << content.mid(printed);
            context.out.flush();
            printed = content.size();
        }
        if (!finished)
            return;
        // After the handler that reported the end has stored the list.
        QTimer::singleShot(0, [&] {
            const ChatProcess::Message *last =
                session->messages().size() > before + 1 ? &session->messages().last() : nullptr;
            if (last && last->contains("error")) {
                context.err << QString::fromStdString((*last)["content"].get<std::string>()) << "\n";
                context.err.flush();
                QCoreApplication::exit(Cli::kFailed);
            } else {
                if (last && options.usage) {
                    context.out.flush();
                    // Usage comes from the stored reply's usage object, or from an empty object
                    // when the reply has none.
                    printUsage(context, ReplyStats::fromJson(last->value("usage", ChatProcess::Message::object())));
                }
                // The absence of any reply message counts as a failure.
                QCoreApplication::exit(last ? Cli::kOk : Cli::kFailed);
            }
        });
    };
    session = std::make_unique<ChatProcess>(chatId, notebook, onUpdate, &network, &db);
    QTimer::singleShot(0, [&] {
        // Loaded by now (the session's own load was queued first). A chat it will not
        // change says why in its last message.
        if (session->isReadOnly()) {
            context.err << QString::fromStdString(session->messages().last()["content"].get<std::string>()) << "\n";
            QCoreApplication::exit(Cli::kFailed);
            return;
        }
        if (!regenerate) {
            // before is set just before the send, so an update that arrives earlier finds no reply
            // and prints nothing.
            before = session->messages().size();
            session->sendMessage(text, model);
            return;
        }
        if (!session->canRegenerate()) {
            context.err << "velmora-cli: the chat does not end with a reply to regenerate\n";
            QCoreApplication::exit(Cli::kFailed);
            return;
        }
        // The new reply takes the last one's place, right after its question.
        before = session->messages().size() - 2;
        session->regenerate(model);
    });
    return QCoreApplication::exec();
}

} // namespace

int AskCommand::run(CliContext &context)
{
    const QStringList &args = context.args;
    auto printError = [&context](const QString &line) { context.err << line << "\n"; };
    QString modelName, type, baseUrl, modelId, notebook, chatId;
    QStringList words;
    bool regenerate = false;
    AskOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Consumes the next argument as the option's value; an option given last has no value and
        // fails.
        auto value = [&](QString &into) {
            if (i + 1 >= args.size())
                return false;
            into = args.at(++i);
            return true;
        };
        bool ok = true;
        if (arg == QLatin1String("--model"))
            ok = value(modelName);
        else if (arg == QLatin1String("--type"))
            ok = value(type);
        else if (arg == QLatin1String("--base-url"))
            ok = value(baseUrl);
        else if (arg == QLatin1String("--model-id"))
            ok = value(modelId);
        else if (arg == QLatin1String("--notebook"))
            ok = value(notebook);
        else if (arg == QLatin1String("--chat"))
            ok = value(chatId);
        else if (arg == QLatin1String("--regenerate"))
            regenerate = true;
        else if (arg == QLatin1String("--show-thinking"))
            options.showThinking = true;
        else if (arg == QLatin1String("--usage"))
            options.usage = true;
        else if (arg.startsWith(QLatin1String("--")))
            ok = false;
        else
            words << arg;
        if (!ok) {
            printError(QStringLiteral("velmora-cli ask: bad argument: ") + arg +
                       QStringLiteral("\nUsage: velmora-cli ask ") + QString::fromUtf8(AskCommand::kArguments));
            return Cli::kUsage;
        }
    }
    const QString text = words.join(QLatin1Char(' '));
    // A regenerate asks the chat's own question again: it takes a chat and no text.
    const bool wrongText = regenerate ? !text.isEmpty() || notebook.isEmpty() : text.isEmpty();
    // Exactly one of --model and --type is required, and --notebook and --chat must be given
    // together or not at all.
    if (wrongText || modelName.isEmpty() == type.isEmpty() || notebook.isEmpty() != chatId.isEmpty()) {
        printError(QStringLiteral("Usage: velmora-cli ask ") + QString::fromUtf8(AskCommand::kArguments));
        return Cli::kUsage;
    }

    std::optional<AIModel> model;
    if (!modelName.isEmpty()) {
        // If several catalogue entries share the id, the last one wins.
        for (const AIModel &candidate : AIModel::getAllModels()) {
            if (candidate.id() == modelName)
                model = candidate;
        }
        if (!model) {
            printError(QStringLiteral("velmora-cli ask: no model with id: ") + modelName);
            return Cli::kUsage;
        }
    } else {
        // The --type value is prefixed with "ModelType." and passed to ModelTypes::fromText below,
        // so only these words are accepted.
        const QStringList kinds{"openai", "claude", "qwen", "gemini", "cloudflare", "deepseek", "openrouter"};
        if (!kinds.contains(type) || baseUrl.isEmpty() || modelId.isEmpty()) {
            printError(QStringLiteral("velmora-cli ask: --type must be one of ") + kinds.join(QLatin1Char('|')) +
                       QStringLiteral(", with --base-url and --model-id"));
            return Cli::kUsage;
        }
        const QString key = qEnvironmentVariable("VELMORA_API_KEY");
        if (key.isEmpty()) {
            printError(QStringLiteral("velmora-cli ask: set the API key in the environment variable VELMORA_API_KEY"));
            return Cli::kUsage;
        }
        Logging::registerSecret(key);
        // The model id also serves as the product name, and the key comes only from the
        // environment.
        model = AIModel({.id = modelId,
                         .productName = modelId,
                         .modelId = modelId,
                         .baseUrl = baseUrl,
                         .publisher = QStringLiteral("Custom"),
                         .apiKey = key,
                         .type = ModelTypes::fromText(QStringLiteral("ModelType.") + type)});
    }

    // A failure's cause is told in the language the app shows.
    CliTranslations::ensureLoaded();
    if (!notebook.isEmpty())
        return askInChat(notebook, chatId, *model, text, regenerate, context, options);

    // The service borrows the network and this frame's locals, which stay alive until exec
    // returns.
    QNetworkAccessManager network;
    NetworkRoutes::instance().watch(&network);
    AllAIService ai(&network);
    // Started from inside the event loop, so that an exit() it calls is not lost.
    QTimer::singleShot(0, [&] { ask(&ai, *model, text, &context, options); });
    return QCoreApplication::exec();
}
