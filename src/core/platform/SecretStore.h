#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Secrets at rest (the account session, custom-model API keys): the system keychain through
// QtKeychain, or, where no keychain service answers (a headless machine, CI, tests), one
// file readable only by the user in the support folder. Never the preference file, never a
// log.
//
// Keychain jobs are asynchronous, so the whole store is loaded once at start-up into memory;
// readers then get a synchronous cached value and writes go out in the background (in order,
// one at a time). Every secret value is registered with the log redaction.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    enum class Backend
    {
        Keychain,
        File,
    };

    static SecretStore &instance();

    // Loads every secret once; later calls return at once. Never fails: a keychain that does
    // not answer selects the file, a damaged or too open file is ignored (logged once).
    QCoro::Task<void> load();
    bool isLoaded() const { return m_loaded; }

    // The cached value ("" when absent). Before load() it reads the file store at once
    // when that is the backend; a keychain cannot be read synchronously.
    QString value(const QString &name);
    bool contains(const QString &name);
    QStringList names();
    // Memory at once; the backend in the background.
    void setValue(const QString &name, const QString &value);
    void remove(const QString &name);
    // Waits until every write started so far has reached the backend. Answers false when
    // the last write failed.
    QCoro::Task<bool> flush();

    Backend backend() const { return m_backend; }
    // The fallback file: "secrets.json" in the "private" folder of the support folder.
    static QString filePath();

    // Seams for tests: always use the file (no keychain), and forget everything in memory
    // so the next read loads again (a restart of the process).
    static void setFileOnly(bool fileOnly);
    void resetForTesting();

signals:
    void written(bool ok);
    void loadFinished();

private:
    SecretStore() = default;
    static bool keychainReachable();
    void loadFile();
    bool writeFile();
    QCoro::Task<bool> readKeychain();
    QCoro::Task<void> writeLoop();
    QString serialized() const;
    void changed();

    QHash<QString, QString> m_values;
    bool m_loaded = false;
    bool m_loading = false;
    Backend m_backend = Backend::File;
    bool m_writing = false;
    bool m_dirty = false;
    bool m_lastWriteOk = true;
    quint64 m_generation = 0; // bumped by every change
    quint64 m_writtenGeneration = 0;
};
