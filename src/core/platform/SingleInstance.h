#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One running app per user and profile. The first process listens on a local socket (mode
// 0600) in a folder only the user may enter; a later one hands its start over through the
// socket and quits, and the first raises its window. Either end talks only to a process of
// the same user, and a client may send one short line. A socket left by a crash is removed.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // A request is one short line; a client that sends more without a line break is dropped.
    static constexpr qint64 kMaxRequestBytes = 64;

    explicit SingleInstance(QString serverPath, QObject *parent = nullptr);

    // True when this process is the one that runs: it now listens. False when another one
    // runs and has been asked to show itself.
    bool claim();

    QString serverPath() const { return m_serverPath; }

    // The socket path of the user's app with this profile: two profiles (notebooks and
    // preferences in other folders) run side by side. In the runtime folder when that is the
    // user's alone, else in a private folder made in the user's cache folder.
    static QString pathForProfile(const QString &supportDir, const QString &configDir);

signals:
    // Another start of the app asked this one to show its window.
    void activationRequested();

private:
    bool handOver();
    bool listen();
    void acceptConnections();

    QString m_serverPath;
    QLocalServer m_server;
};
