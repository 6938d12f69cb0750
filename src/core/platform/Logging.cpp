/*
 * Installs a Qt message handler that masks registered secrets and credential-like text, cuts long
 * messages and cleans terminal text. It writes each line to stderr, to a size-rotated log file and
 * to every added sink. All shared state lives in one LogState guarded by its mutex, which the
 * handler, install, registerSecret, redact and the sink calls each lock. install may run again
 * with a new directory, but the handler is installed only once. A fatal message aborts after it is
 * written.
 */
#include "core/platform/Logging.h"

#include "core/platform/PrivateFiles.h"
#include "core/platform/TerminalText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include <cstdio>
#include <map>
#include <set>

Q_LOGGING_CATEGORY(lcApp, "velmora.app")
Q_LOGGING_CATEGORY(lcSettings, "velmora.settings")
Q_LOGGING_CATEGORY(lcTranslation, "velmora.translation")
Q_LOGGING_CATEGORY(lcNet, "velmora.net")
Q_LOGGING_CATEGORY(lcChat, "velmora.chat")
Q_LOGGING_CATEGORY(lcDb, "velmora.db")
Q_LOGGING_CATEGORY(lcConfig, "velmora.config")
Q_LOGGING_CATEGORY(lcAuth, "velmora.auth")
Q_LOGGING_CATEGORY(lcMarkdown, "velmora.markdown")
Q_LOGGING_CATEGORY(lcModels, "velmora.models")

namespace {

struct LogState
{
    QMutex mutex;
    QString filePath;
    std::unique_ptr<QFile> file;
    // Every form of every secret, by length then text.
    std::map<std::pair<qsizetype, QString>, QString> secrets;
    std::map<int, Logging::Sink> sinks;
    int nextSinkId = 1;
    bool installed = false;
    qint64 maxFileSize = Logging::kMaxLogFileSize;
};

LogState &state()
{
    static LogState s;
    return s;
}

const char *typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    // Reached only for a value outside the enum.
    return "info";
}

void maskSecretForm(QString &text, const QString &form)
{
    // Long forms are replaced anywhere they appear; shorter ones go through the word-boundary
    // regex below.
    if (form.size() >= Logging::kMinSecretAnywhere) {
        text.replace(form, QStringLiteral("[redacted]"));
        return;
    }
    // A short one only as a word of its own: masking it inside words would garble the text.
    if (!text.contains(form))
        return;
    // Letters, digits, "_" and "-" count as word characters. A short secret "abc" is masked in
    // "key abc." but not in "xabc" or "abc-def".
    const QRegularExpression word(QStringLiteral("(?<![A-Za-z0-9_-])") + QRegularExpression::escape(form) +
                                  QStringLiteral("(?![A-Za-z0-9_-])"));
    text.replace(word, QStringLiteral("[redacted]"));
}

QString redactLocked(const LogState &s, QString text)
{
    // Longest first, so that a secret containing another is masked whole.
    for (auto it = s.secrets.rbegin(); it != s.secrets.rend(); ++it)
        maskSecretForm(text, it->second);
    // Keeps "Bearer " and masks the token up to white space, a quote, a comma or a semicolon.
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[^\\s\"',;]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(bearer, QStringLiteral("\\1[redacted]"));
    // Masks the value after one of these names followed by ":" or "=", with or without quotes. For
    // example, "api_key=xyz&n=1" becomes "api_key=[redacted]&n=1".
    static const QRegularExpression keyHeader(
        QStringLiteral("((?:x-api-key|x-goog-api-key|apikey|api_key|access_token|refresh_token|password)\"?\\s*[:=]\\s*"
                       "\"?)[^\\s\"',;&}]+"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(keyHeader, QStringLiteral("\\1[redacted]"));
    return text;
}

// Rotates before a write of `incoming` bytes would take the file past its limit.
void rotateLocked(LogState &s, qint64 incoming = 0)
{
    // An empty file is never rotated, so a single line larger than the limit is still written.
    // There is also no rotation while the incoming bytes fit.
    if (!s.file || s.file->size() == 0 || s.file->size() + incoming <= s.maxFileSize)
        return;
    // Keeps two old files: ".1" moves to ".2" over the removed old ".2", and the current file
    // becomes ".1".
    s.file->close();
    QFile::remove(s.filePath + QStringLiteral(".2"));
    QFile::rename(s.filePath + QStringLiteral(".1"), s.filePath + QStringLiteral(".2"));
    QFile::rename(s.filePath, s.filePath + QStringLiteral(".1"));
    PrivateFiles::createFile(s.filePath);
    // The QFile still names filePath, so it reopens the new file; if the open fails, file output
    // stops.
    if (!s.file->open(QIODevice::Append | QIODevice::Text))
        s.file.reset();
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    // Cut before redaction to bound its cost, and again after it so that no cut splits a secret.
    const QString clean = TerminalText::clean(Logging::shorten(
        redactLocked(s, Logging::shorten(message, 3 * Logging::kMaxLineLength)), Logging::kMaxLineLength));
    const QString category = QString::fromUtf8(context.category ? context.category : "default");
    const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                     QString::fromLatin1(typeName(type)), category, clean)
                                .toUtf8();
    // Every line goes to stderr, whether or not a file is open.
    std::fputs(line.constData(), stderr);
    if (s.file) {
        rotateLocked(s, line.size());
        if (s.file) {
            s.file->write(line);
            s.file->flush();
        }
    }
    for (const auto &[id, sink] : s.sinks)
        sink(type, category, clean);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

namespace Logging {

QString shorten(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    // For example, a 10-character text with a maximum of 4 keeps its first 4 characters and adds "
    // [… 6 characters cut]".
    return text.left(maxLength) + QStringLiteral(" [… %1 characters cut]").arg(text.size() - maxLength);
}

void setMaxFileSizeForTesting(qint64 bytes)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    // A value of zero or less restores the default limit.
    s.maxFileSize = bytes > 0 ? bytes : kMaxLogFileSize;
}

void line(const QLoggingCategory &category, const QString &text)
{
    // Logs at info level under the category's name; noquote keeps the text free of added quotes.
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info().noquote() << text;
}

void install(const QString &directory)
{
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        // An empty directory keeps the current file and only makes sure the handler is installed.
        if (!directory.isEmpty()) {
            PrivateFiles::makeFolder(directory);
            s.filePath = QDir(directory).filePath(QStringLiteral("velmora.log"));
            PrivateFiles::createFile(s.filePath);
            PrivateFiles::restrictFile(s.filePath);
            auto file = std::make_unique<QFile>(s.filePath);
            if (file->open(QIODevice::Append | QIODevice::Text))
                s.file = std::move(file);
            // Rotates at once if an existing file is already over the limit.
            rotateLocked(s);
        }
        if (s.installed)
            return;
        s.installed = true;
    }
    qInstallMessageHandler(handler);
}

void registerSecret(const QString &secret)
{
    // White space alone is no secret: masking it would garble every line.
    if (secret.trimmed().isEmpty())
        return;
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    for (const QString &form : secretForms(secret))
        s.secrets.emplace(std::make_pair(form.size(), form), form);
}

QStringList secretForms(const QString &secret)
{
    if (secret.trimmed().isEmpty())
        return {};
    QStringList forms{secret};
    // Serialising a one-element array gives ["…"]. Cutting two characters from each end leaves the
    // secret as JSON escapes it, and a second form also writes "/" as "\/".
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact));
    const QString escaped = json.mid(2, json.size() - 4); // without [" and "]
    forms << escaped << QString(escaped).replace(QLatin1Char('/'), QStringLiteral("\\/"));
    // Adds three forms: percent-encoding with upper-case hex, the same with lower-case hex, and
    // one with "+" for each space.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    QString lowerHex = encoded;
    static const QRegularExpression hex(QStringLiteral("%[0-9A-F]{2}"));
    // Lowering an escape keeps its length, so the match positions stay correct while lowerHex is
    // edited in place.
    for (auto match = hex.globalMatch(encoded); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        lowerHex.replace(m.capturedStart(), m.capturedLength(), m.captured().toLower());
    }
    forms << encoded << lowerHex << QString(encoded).replace(QStringLiteral("%20"), QStringLiteral("+"));
    forms.removeDuplicates();
    return forms;
}

void maskSecret(QString &text, const QString &secret)
{
    QStringList forms = secretForms(secret);
    // Sorts longest first, as redactLocked does, so a form containing another is masked whole.
    std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &form : std::as_const(forms))
        maskSecretForm(text, form);
}

QString redact(const QString &text)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return redactLocked(s, text);
}

int addSink(Sink sink)
{
    // Adding a sink installs the handler, so the sink receives messages even if install was never
    // called.
    install();
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    // Ids start at 1 and only ever increase, so a removed id is never handed out again.
    const int id = s.nextSinkId++;
    s.sinks.emplace(id, std::move(sink));
    return id;
}

void removeSink(int id)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    s.sinks.erase(id);
}

} // namespace Logging
