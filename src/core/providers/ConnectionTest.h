#pragma once

#include "core/catalogue/AIModel.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;

// One short request to a model as it is filled in: the model's own client sends one
// message and the reply is dropped at its first piece of text. Tells whether it works,
// how long the first token took, or why not in plain words (FailureCause).
class ConnectionTest
{
public:
    static constexpr int kTimeoutMs = 10000;

    struct Result
    {
        bool works = false;
        int firstTokenMs = 0;
        QString error; // technical, for the log
        QString cause; // plain words: the key was refused, the model was not found, ...
    };

    // `model` may be a form that is not stored yet; its key is used as given.
    static QCoro::Task<Result> run(QNetworkAccessManager *network, AIModel model, int timeoutMs = kTimeoutMs);
    // The outcome as one line for the user.
    static QString describe(const Result &result);
};
