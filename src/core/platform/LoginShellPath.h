#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The PATH a user's terminal has. An app started from the desktop inherits a short PATH
// without ~/.local/bin, nvm or Homebrew folders, so `npx` or `uvx` would not be found.
// The login shell is asked once (off the UI thread's critical path, bounded in time); its
// folders come first, then those of our own PATH it lacks.
class LoginShellPath
{
public:
    static QCoro::Task<QString> value();
    // Joins two PATH values, keeping the order and dropping repeats.
    static QString merge(const QString &first, const QString &second);
    static void resetForTesting();
};
