#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;

// The network page's "Test": one request to an address, as every request goes (the same
// routes and trust), and a line saying which way it went and what happened. Any HTTP
// answer counts as reached; the body is not read.
class NetworkCheck
{
public:
    static constexpr int kTimeoutMs = 10000;

    struct Result
    {
        bool reached = false;
        int status = 0;
        QString route; // "directly", "through the HTTP proxy at host:port", ...
        QString cause; // plain words when not reached
        QString text;  // the line shown
    };

    static QCoro::Task<Result> run(QNetworkAccessManager *network, QUrl url, int timeoutMs = kTimeoutMs);
};
