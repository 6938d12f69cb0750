#pragma once

#include <QIODevice>
#include <QString>
#include <QStringDecoder>

#include <cstdio>

// Standard output or standard error of velmora-cli as a device for QTextStream. Text that
// reaches a terminal loses its control characters (a reply or a server message could
// otherwise retitle the window, write the clipboard or clear the screen); error output is
// passed through the log's redaction line by line, so a key a server echoes never shows.
class TerminalOutput : public QIODevice
{
    Q_OBJECT
public:
    enum class Kind
    {
        Output, // written as it comes (replies stream piece by piece)
        Errors, // redacted, written a line at a time
    };

    TerminalOutput(std::FILE *file, Kind kind);
    ~TerminalOutput() override;

    // The one place that decides whether a stream is an interactive terminal.
    static bool isTerminal(std::FILE *file);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    void emitText(const QString &text);
    void flushPending();

    std::FILE *m_file;
    Kind m_kind;
    bool m_terminal;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_pending; // Errors: the unfinished line
};
