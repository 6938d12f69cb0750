#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcTranslation)
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcChat)
Q_DECLARE_LOGGING_CATEGORY(lcDb)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcMarkdown)
Q_DECLARE_LOGGING_CATEGORY(lcModels)

// The debug log: Qt logging with one category per area, a rotating file in the support
// directory, and redaction of every secret the process has registered. All output goes
// through one message handler, so no secret can reach a log line by any path.
namespace Logging {

// Writes one log line exactly as given (no quoting, no spaces inserted).
void line(const QLoggingCategory &category, const QString &text);
inline void line(const QLoggingCategory &(*category)(), const QString &text)
{
    line(category(), text);
}

// Installs the message handler; log lines also go to `directory`/velmora.log when the
// directory is not empty. Safe to call again (for example once the support folder is known).
void install(const QString &directory = QString());

// Registers a secret that must never appear in any log line (API keys, tokens, passwords),
// in any of its forms (secretForms).
void registerSecret(const QString &secret);

// The text with every registered secret and every bearer credential masked.
QString redact(const QString &text);

// The forms a server may echo `secret` in: as sent, JSON-escaped and URL-encoded.
QStringList secretForms(const QString &secret);
// Masks every form of `secret` in `text` as "[redacted]": one of at least
// kMinSecretAnywhere characters wherever it appears, a shorter one where it stands as a
// word of its own ("key=abc", not inside "abcdef").
void maskSecret(QString &text, const QString &secret);
inline constexpr qsizetype kMinSecretAnywhere = 6;

// Extra receivers of every (already redacted) line; used by tests to read the log.
using Sink = std::function<void(QtMsgType, const QString &category, const QString &message)>;
int addSink(Sink sink);
void removeSink(int id);

// Largest size of velmora.log: a line that would take it past this first rotates it to
// velmora.log.1 (three files are kept).
inline constexpr qint64 kMaxLogFileSize = 4 * 1024 * 1024;
void setMaxFileSizeForTesting(qint64 bytes); // 0: the default again

// Longest message text of one log line; a longer one is cut (after redaction, so a cut
// never leaves part of a secret). Control characters other than newline and tab are dropped.
inline constexpr qsizetype kMaxLineLength = 4096;
// `text` cut to `maxLength` characters, saying how much was cut.
QString shorten(const QString &text, qsizetype maxLength);

} // namespace Logging
