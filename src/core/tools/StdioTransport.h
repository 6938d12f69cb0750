#pragma once

#include "core/tools/ToolTransport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QStringList>

#include <memory>

// A tool server that is a child process: one JSON-RPC message per line on its standard
// input and output; its standard error goes to the server's log. The child runs in a
// process group of its own with the user's login-shell PATH, and the whole group is ended
// on close.
class StdioTransport : public ToolTransport
{
    Q_OBJECT
public:
    struct Launch
    {
        QString command;
        QStringList arguments;
        QMap<QString, QString> environment; // added to ours
        QString workingDirectory;
    };
    explicit StdioTransport(Launch launch, QObject *parent = nullptr);
    ~StdioTransport() override;

    void open() override;
    void send(const QJsonObject &message) override;
    void close() override;

    // Milliseconds between asking the group to end and killing it.
    static constexpr int kTerminateGraceMs = 2000;

private:
    QCoro::Task<void> start();
    void readOutput();
    void readErrors();
    void finished(int exitCode, QProcess::ExitStatus status);
    void stopProcess();

    Launch m_launch;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending; // output after the last line end
    QByteArray m_stderrPending;
    bool m_closed = false;
    bool m_started = false;
};
