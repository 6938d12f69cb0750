/*
 * Implements the account subcommand. run checks the action and argument count, takes the password
 * from the environment or from a terminal read with echo off, and registers it for log redaction.
 * It then starts an event loop and, from a zero-delay timer, runs a coroutine that initializes the
 * auth service, performs the action, prints the outcome and flushes the secret store. The
 * coroutine's result becomes both the loop's exit code and run's return value.
 */
#include "AccountCommand.h"

#include "CliCommand.h"

#include "core/account/AuthService.h"
#include "core/network/NetworkRoutes.h"
#include "core/platform/Logging.h"
#include "core/platform/SecretStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Reads a line from the terminal with echo off.
QString readPasswordFromTerminal(QTextStream &err)
{
    err << "Password: ";
    err.flush();
    std::string line;
#ifdef Q_OS_WIN
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Echo is switched off only when input is a console, so piped input is read unchanged; the old
    // mode comes back right after the line is read.
    const bool console = GetConsoleMode(input, &mode);
    if (console)
        SetConsoleMode(input, mode & ~ENABLE_ECHO_INPUT);
    std::getline(std::cin, line);
    if (console)
        SetConsoleMode(input, mode);
#else
    termios saved{};
    // Echo is cleared only when standard input is a terminal whose settings could be read, and
    // those saved settings are restored after the line is read.
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(std::cin, line);
    if (tty)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
#endif
    err << "\n";
    err.flush();
    return QString::fromStdString(line);
}

QString password(CliContext &context)
{
    // The environment variable wins even when empty, because only whether it is set is tested; run
    // then rejects the empty password.
    if (qEnvironmentVariableIsSet("VELMORA_PASSWORD"))
        return qEnvironmentVariable("VELMORA_PASSWORD");
    return readPasswordFromTerminal(context.err);
}

QCoro::Task<int> runAccount(QString action, QString email, QString secret, QNetworkAccessManager *network,
                            CliContext *context)
{
    QTextStream &out = context->out;
    AuthService &auth = AuthService::instance();
    int code = Cli::kOk;
    try {
        co_await auth.initialize(network);
        if (action == QLatin1String("status")) {
            const std::optional<AuthUser> user = auth.currentUser();
            if (user)
                out << "Signed in as " << user->email << " (user id " << user->id << ")\n";
            else
                out << "Not signed in\n";
        } else if (action == QLatin1String("sign-in")) {
            const AuthResponse response = co_await auth.signInWithPassword(email, secret);
            out << "Signed in as " << (response.user ? response.user->email : email) << "\n";
        } else if (action == QLatin1String("sign-out")) {
            co_await auth.signOut();
            out << "Signed out\n";
        } else if (action == QLatin1String("sign-up")) {
            const AuthResponse response = co_await auth.signUp(email.trimmed(), secret);
            // A session means sign-up signed the user in at once, and a user without a session
            // means the address must be confirmed first; when neither is present, the exception
            // goes to the catch below.
            if (response.session)
                out << "Signed up and signed in as " << response.session->user.email << "\n";
            else if (response.user)
                out << "Signed up. Open the confirmation link sent to " << email.trimmed() << ", then sign in.\n";
            else
                throw std::runtime_error("Sign-up failed");
        } else if (action == QLatin1String("reset-password")) {
            co_await auth.resetPassword(email);
            out << "A password reset e-mail has been sent to " << email << "\n";
        } else if (action == QLatin1String("delete")) {
            const QJsonObject result = co_await auth.deleteAccount(email, secret);
            // Delete reports failure in its JSON result rather than by throwing, so any status
            // other than success prints the returned error text, or a default message when there
            // is none.
            if (result.value(QStringLiteral("status")).toString() == QLatin1String("success")) {
                out << "Account deleted. Chats, prompts and settings on this computer are kept.\n";
            } else {
                const QString error = result.value(QStringLiteral("error")).toString();
                context->err << "velmora-cli: "
                             << (error.isEmpty() ? QStringLiteral("The account could not be deleted") : error) << "\n";
                code = Cli::kFailed;
            }
        }
    } catch (const std::exception &e) {
        // The message goes through log redaction, so secrets registered in run are masked in it.
        context->err << "velmora-cli: " << Logging::redact(AuthService::errorText(e)) << "\n";
        code = Cli::kFailed;
    }
    // The session must reach the secret store before the process ends.
    if (!co_await SecretStore::instance().flush() && code == Cli::kOk) {
        context->err << "velmora-cli: the session could not be stored\n";
        code = Cli::kFailed;
    }
    out.flush();
    context->err.flush();
    co_return code;
}

} // namespace

int AccountCommand::run(CliContext &context)
{
    const QStringList &args = context.args;
    const QString action = args.value(0);
    const bool needsEmail = action == QLatin1String("sign-in") || action == QLatin1String("sign-up") ||
                            action == QLatin1String("reset-password") || action == QLatin1String("delete");
    const bool known = needsEmail || action == QLatin1String("status") || action == QLatin1String("sign-out");
    if (!known || args.size() != (needsEmail ? 2 : 1)) {
        context.err << "Usage: velmora-cli account " << kArguments << "\n";
        return Cli::kUsage;
    }
    Logging::install();
    const QString email = args.value(1);
    QString secret;
    if (action == QLatin1String("sign-in") || action == QLatin1String("sign-up") || action == QLatin1String("delete")) {
        secret = password(context);
        if (secret.isEmpty()) {
            context.err << "velmora-cli: no password given\n";
            return Cli::kUsage;
        }
        Logging::registerSecret(secret);
    }
    QNetworkAccessManager network;
    NetworkRoutes::instance().watch(&network);
    int exitCode = Cli::kFailed;
    // A zero-delay timer starts the coroutine inside the running loop, so its
    // QCoreApplication::exit call cannot come before exec.
    QTimer::singleShot(0, [&] {
        [](QString action, QString email, QString secret, QNetworkAccessManager *network, CliContext *context,
           int *exitCode) -> QCoro::Task<> {
            *exitCode = co_await runAccount(action, email, secret, network, context);
            QCoreApplication::exit(*exitCode);
        }(action, email, secret, &network, &context, &exitCode);
    });
    QCoreApplication::exec();
    return exitCode;
}
