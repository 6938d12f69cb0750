#pragma once

#include <QString>
#include <QStringList>

// Collects every log line written while it lives (already redacted, as they reach the file).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &text) const;
    void clear();

private:
    int m_sinkId = 0;
    struct Shared;
    Shared *m_shared;
};
