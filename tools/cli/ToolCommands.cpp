/*
 * Implements the `tools` subcommand. `run` reads the verb and its options, loads the server
 * registry and hands each action to runToolTask. runToolTask starts a coroutine inside the Qt
 * event loop once the secret store has loaded, and returns the code the coroutine passes to
 * QCoreApplication::exit. The coroutines ask ToolServerManager for a ready client per server,
 * print tab-separated lines to `out` and errors to `err`, and map each outcome to a Cli code. The
 * conformance verb builds its own streamable-HTTP client instead of using the registry. Import and
 * remove change the registry, then flush the secret store, and that result decides the exit code.
 */
#include "ToolCommands.h"

#include "core/platform/SecretStore.h"
#include "core/tools/ElicitationForm.h"
#include "core/tools/ToolServerManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace {

// Prints every form of the subcommand to the error stream and answers the usage code; `run` falls
// back to it for an empty verb and for any argument count or option that matches no form.
int toolUsage(CliContext &context)
{
    context.err << "Usage: velmora-cli tools servers\n"
                << "       velmora-cli tools list [SERVER]\n"
                << "       velmora-cli tools call SERVER TOOL [--args JSON] [--save-images DIR] [--accept-forms]\n"
                << "       velmora-cli tools import FILE      (an mcp.json file)\n"
                << "       velmora-cli tools remove SERVER\n"
                << "       velmora-cli tools conformance URL  (MCP_CONFORMANCE_SCENARIO names the scenario)\n";
    return Cli::kUsage;
}

// Runs `body` inside the event loop and answers its exit code.
int runToolTask(std::function<QCoro::Task<int>()> body)
{
    // Stays kFailed if the loop ends before the coroutine stores a code.
    int exitCode = Cli::kFailed;
    // The timer lambda may capture by reference because exec below does not return until the
    // coroutine calls exit, so `body` and `exitCode` outlive it.
    QTimer::singleShot(0, [&] {
        // The coroutine takes `body` by value, so the std::function lives in the coroutine frame
        // across its suspensions.
        [](std::function<QCoro::Task<int>()> body, int *exitCode) -> QCoro::Task<> {
            // Every command waits here for the secret store to load before its body starts.
            co_await SecretStore::instance().load();
            *exitCode = co_await body();
            // Ending the loop is what makes exec return, so the body's code becomes the process's
            // exit code.
            QCoreApplication::exit(*exitCode);
        }(body, &exitCode);
    });
    QCoreApplication::exec();
    return exitCode;
}

// Forms are answered with their defaults (the conformance driver, `--accept-forms`).
QCoro::Task<QJsonObject> acceptFormDefaults(QString message, QJsonObject schema)
{
    // Builds a form from the message and schema and accepts it at once with the schema's defaults;
    // no one is asked and the message is not shown.
    co_return ElicitationForm::accept(ElicitationForm::fromSchema(message, schema).defaults());
}

// Keeps only the text before the first newline, trims it and collapses inner whitespace: "  Reads
// a  file\nMore" gives "Reads a file".
QString firstLine(const QString &text)
{
    return text.section(u'\n', 0, 0).simplified();
}

// A null client from the manager is shown as disabled, a failed one as its first error line, and
// any other state by its name.
QString stateText(ToolServerClient *client)
{
    if (!client)
        return QStringLiteral("disabled");
    if (client->state() == ToolServerClient::State::Failed)
        return QStringLiteral("failed: ") + firstLine(client->lastError());
    return ToolServerClient::stateName(client->state());
}

// Only these four MIME types get a real extension; any other type, empty included, is saved as
// .bin.
QString imageExtension(const QString &mimeType)
{
    if (mimeType == QLatin1String("image/png"))
        return QStringLiteral("png");
    if (mimeType == QLatin1String("image/jpeg"))
        return QStringLiteral("jpg");
    if (mimeType == QLatin1String("image/gif"))
        return QStringLiteral("gif");
    if (mimeType == QLatin1String("image/webp"))
        return QStringLiteral("webp");
    return QStringLiteral("bin");
}

// Arguments for a tool the driver knows nothing about: defaults, else a plain value per type.
QJsonObject sampleArguments(const QJsonObject &schema)
{
    QJsonObject arguments;
    // Numeric properties get 2, 3, 4 and so on in QJsonObject's key order; for example {a:
    // integer, b: number, c: boolean} gives {a: 2, b: 3, c: true}.
    int number = 2;
    const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QJsonObject property = it.value().toObject();
        // A default wins over an enum and over the type.
        if (property.contains(QLatin1String("default"))) {
            arguments.insert(it.key(), property.value(QLatin1String("default")));
            continue;
        }
        const QJsonArray choices = property.value(QLatin1String("enum")).toArray();
        const QString type = property.value(QLatin1String("type")).toString();
        // The first enum value is preferred to a typed value; properties typed object or array, or
        // untyped, are left out.
        if (!choices.isEmpty())
            arguments.insert(it.key(), choices.first());
        else if (type == QLatin1String("number") || type == QLatin1String("integer"))
            arguments.insert(it.key(), number++);
        else if (type == QLatin1String("boolean"))
            arguments.insert(it.key(), true);
        else if (type == QLatin1String("string"))
            arguments.insert(it.key(), QStringLiteral("test"));
    }
    return arguments;
}

QCoro::Task<int> listServers(ToolServerManager *manager, CliContext *context)
{
    // Servers are listed in registry order.
    const QList<ToolServerConfig> servers = manager->registry()->servers();
    for (const ToolServerConfig &config : servers) {
        // Each server is readied in turn, so a slow one delays the lines after it.
        ToolServerClient *client = co_await manager->ready(config.name);
        // Columns are name, transport, state and tool count; the count is 0 unless the client is
        // Ready.
        context->out << config.name << '\t' << ToolServerConfig::transportName(config.transport) << '\t'
                     << stateText(client) << '\t'
                     << (client && client->state() == ToolServerClient::State::Ready ? client->tools().size() : 0)
                     << '\n';
    }
    // Always succeeds; failed servers show only in the state column.
    co_return Cli::kOk;
}

QCoro::Task<int> listTools(ToolServerManager *manager, QString only, CliContext *context)
{
    // An unknown name is rejected before any server is readied.
    if (!only.isEmpty() && !manager->registry()->contains(only)) {
        context->err << "velmora-cli: no tool server is named \"" << only << "\"\n";
        co_return Cli::kFailed;
    }
    int code = Cli::kOk;
    for (const ToolServerConfig &config : manager->registry()->servers()) {
        if (!only.isEmpty() && config.name != only)
            continue;
        ToolServerClient *client = co_await manager->ready(config.name);
        // A disabled server is an error only when it was named; in the full listing it is skipped
        // silently.
        if (!client) {
            if (!only.isEmpty()) {
                context->err << "velmora-cli: the tool server \"" << only << "\" is disabled\n";
                code = Cli::kFailed;
            }
            continue;
        }
        // A server that is not ready prints its error and marks the run failed, but the loop goes
        // on to the other servers.
        if (client->state() != ToolServerClient::State::Ready) {
            context->err << config.name << ": " << client->lastError() << '\n';
            code = Cli::kFailed;
            continue;
        }
        for (const ToolInfo &tool : client->tools()) {
            // Tools turned off in the server's config are hidden.
            if (config.toolEnabled(tool.name))
                context->out << config.name << '\t' << tool.name << '\t' << firstLine(tool.description) << '\n';
        }
    }
    co_return code;
}

QCoro::Task<int> callTool(ToolServerManager *manager, QString server, QString tool, QJsonObject arguments,
                          QString imagesDir, CliContext *context)
{
    if (!manager->registry()->contains(server)) {
        context->err << "velmora-cli: no tool server is named \"" << server << "\"\n";
        co_return Cli::kFailed;
    }
    // The tool switch is checked before readying, so a turned-off tool never gets its server
    // readied.
    if (!manager->registry()->server(server).toolEnabled(tool)) {
        context->err << "velmora-cli: the tool \"" << tool << "\" is turned off\n";
        co_return Cli::kFailed;
    }
    ToolServerClient *client = co_await manager->ready(server);
    if (!client) {
        context->err << "velmora-cli: the tool server \"" << server << "\" is disabled\n";
        co_return Cli::kFailed;
    }
    if (client->state() != ToolServerClient::State::Ready) {
        context->err << "velmora-cli: " << server << ": " << client->lastError() << '\n';
        co_return Cli::kFailed;
    }
    ToolCallResult result;
    try {
        // callResult awaits the call; a ToolError becomes a failed exit with its text.
        result = co_await ToolServerClient::callResult(client->callTool(tool, arguments));
    } catch (const ToolError &error) {
        context->err << "velmora-cli: " << error.text() << '\n';
        co_return Cli::kFailed;
    }
    context->out << result.text() << '\n';
    if (!imagesDir.isEmpty()) {
        QDir().mkpath(imagesDir);
        // Images are numbered from 1 in content order, skipping non-image and empty items: a PNG
        // then a JPEG give image-1.png and image-2.jpg.
        int index = 0;
        for (const ToolCallResult::Item &item : result.content) {
            if (item.kind != ToolCallResult::Item::Kind::Image || item.data.isEmpty())
                continue;
            const QString path =
                QDir(imagesDir).filePath(QStringLiteral("image-%1.%2").arg(++index).arg(imageExtension(item.mimeType)));
            QFile file(path);
            // A failed open or a short write stops at that image; files already written remain.
            if (!file.open(QIODevice::WriteOnly) || file.write(item.data) != item.data.size()) {
                context->err << "velmora-cli: cannot write " << path << '\n';
                co_return Cli::kFailed;
            }
            context->out << "saved " << path << '\n';
        }
    }
    co_return result.isError ? Cli::kFailed : Cli::kOk;
}

// The client side of the conformance suite: connect, list, call every tool, answer forms
// with their defaults; a stream the server closes is resumed by the transport.
QCoro::Task<int> conformance(QNetworkAccessManager *network, QString url, CliContext *context)
{
    // The scenario name is only echoed to stderr; nothing below depends on it.
    const QString scenario = qEnvironmentVariable("MCP_CONFORMANCE_SCENARIO");
    context->err << "conformance scenario: " << (scenario.isEmpty() ? QStringLiteral("(none)") : scenario) << '\n';
    ToolServerConfig config;
    config.name = QStringLiteral("conformance");
    config.transport = ToolServerConfig::Transport::StreamableHttp;
    config.url = url;
    config.timeoutSeconds = 20;
    // The client lives in the coroutine frame and is stopped before the frame ends.
    ToolServerClient client(config, network);
    client.setElicitationHandler(acceptFormDefaults);
    // Each log line is flushed as it arrives, so server logs appear in order with the results.
    QObject::connect(&client, &ToolServerClient::logLineAdded, [context](const QString &line) {
        context->err << line << '\n';
        context->err.flush();
    });
    // If start fails, the run ends before any tool is called.
    if (!co_await client.start()) {
        context->err << "velmora-cli: " << client.lastError() << '\n';
        co_return Cli::kFailed;
    }
    int code = Cli::kOk;
    // Tools are called one at a time; a failing tool marks the run failed but does not stop the
    // rest.
    for (const ToolInfo &tool : client.tools()) {
        try {
            const ToolCallResult result =
                co_await ToolServerClient::callResult(client.callTool(tool.name, sampleArguments(tool.inputSchema)));
            context->out << tool.name << ": " << result.text() << '\n';
            if (result.isError)
                code = Cli::kFailed;
        } catch (const ToolError &error) {
            context->err << tool.name << ": " << error.text() << '\n';
            code = Cli::kFailed;
        }
    }
    client.stop();
    co_return code;
}

} // namespace

int ToolCommands::run(CliContext &context)
{
    QStringList args = context.args;
    if (args.isEmpty())
        return toolUsage(context);
    const QString verb = args.takeFirst();
    // network, registry and manager live on this frame; the task lambdas below capture them by
    // reference, which relies on runToolTask blocking until its task ends.
    QNetworkAccessManager network;
    ToolServerRegistry registry(ToolServerRegistry::defaultPath());
    // The load result is kept rather than acted on at once, so conformance, which never uses the
    // registry, still runs when loading fails.
    const bool loaded = registry.load();
    ToolServerManager manager(&registry, &network);

    if (verb == QLatin1String("conformance")) {
        if (args.size() != 1)
            return toolUsage(context);
        const QString url = args.first();
        return runToolTask([&]() { return conformance(&network, url, &context); });
    }
    if (!loaded) {
        context.err << "velmora-cli: " << registry.loadError() << '\n';
        return Cli::kFailed;
    }
    // servers takes no arguments; list takes zero or one.
    if (verb == QLatin1String("servers") && args.isEmpty())
        return runToolTask([&]() { return listServers(&manager, &context); });
    if (verb == QLatin1String("list") && args.size() <= 1) {
        const QString only = args.value(0);
        return runToolTask([&]() { return listTools(&manager, only, &context); });
    }
    // Options may come in any order; a later --args replaces an earlier one.
    if (verb == QLatin1String("call") && args.size() >= 2) {
        const QString server = args.takeFirst();
        const QString tool = args.takeFirst();
        QJsonObject arguments;
        QString imagesDir;
        while (!args.isEmpty()) {
            const QString option = args.takeFirst();
            if (option == QLatin1String("--args") && !args.isEmpty()) {
                // The parse error is not read; invalid JSON, an array or a scalar all give the
                // same usage error.
                QJsonParseError error{};
                const QJsonDocument document = QJsonDocument::fromJson(args.takeFirst().toUtf8(), &error);
                if (!document.isObject()) {
                    context.err << "velmora-cli: --args must be a JSON object\n";
                    return Cli::kUsage;
                }
                arguments = document.object();
            } else if (option == QLatin1String("--save-images") && !args.isEmpty()) {
                imagesDir = args.takeFirst();
            } else if (option == QLatin1String("--accept-forms")) {
                // The handler is set on the manager before the server is readied, so forms during
                // the call are answered with defaults.
                manager.setElicitationHandler(acceptFormDefaults);
            } else {
                // An unknown option, or --args or --save-images with no value, prints usage.
                return toolUsage(context);
            }
        }
        return runToolTask([&]() { return callTool(&manager, server, tool, arguments, imagesDir, &context); });
    }
    if (verb == QLatin1String("import") && args.size() == 1) {
        QFile file(args.first());
        if (!file.open(QIODevice::ReadOnly)) {
            context.err << "velmora-cli: cannot read " << args.first() << '\n';
            return Cli::kFailed;
        }
        return runToolTask([&]() -> QCoro::Task<int> {
            QStringList skipped;
            QStringList names;
            try {
                // At most the first 4 MiB of the file is read; a std::exception from the import is
                // reported and fails the command.
                names = registry.importMcpJson(file.read(4 * 1024 * 1024), &skipped);
            } catch (const std::exception &error) {
                context.err << "velmora-cli: " << QString::fromStdString(error.what()) << '\n';
                co_return Cli::kFailed;
            }
            for (const QString &name : names)
                context.out << "imported " << name << '\n';
            for (const QString &reason : skipped)
                context.err << "skipped " << reason << '\n';
            // The imported and skipped lines are already printed; the exit code then depends only
            // on whether flushing the secret store succeeds.
            co_return co_await SecretStore::instance().flush() ? Cli::kOk : Cli::kFailed;
        });
    }
    if (verb == QLatin1String("remove") && args.size() == 1) {
        const QString name = args.first();
        return runToolTask([&]() -> QCoro::Task<int> {
            QString error;
            // A failed removal prints the registry's reason and skips the flush.
            if (!registry.remove(name, &error)) {
                context.err << "velmora-cli: " << error << '\n';
                co_return Cli::kFailed;
            }
            context.out << "removed " << name << '\n';
            co_return co_await SecretStore::instance().flush() ? Cli::kOk : Cli::kFailed;
        });
    }
    return toolUsage(context);
}
