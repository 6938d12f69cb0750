#pragma once

#include <QObject>
#include <QSet>
#include <QString>

// The formulas and code lines a build showed as source because their rendering was still on
// its way. A view collects them while it builds, and redraws when one of them arrives.
class RenderWaits
{
public:
    static QString mathKey(const QString &tex, bool display);
    static QString codeKey(const QString &line, const QString &language);
    static bool isMathKey(const QString &key)
    {
        return key.startsWith(QLatin1Char('m')) || key.startsWith(QLatin1Char('M'));
    }

    // Renderers report a wait here; ignored when no build is collecting.
    static void note(const QString &key);

    bool contains(const QString &key) const { return m_keys.contains(key); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    void clear() { m_keys.clear(); }
    void remove(const QString &key) { m_keys.remove(key); }
    void unite(const RenderWaits &other) { m_keys.unite(other.m_keys); }
    qsizetype size() const { return m_keys.size(); }
    const QSet<QString> &keys() const { return m_keys; }

    // Collects the waits noted during its lifetime (builds can nest: the innermost collects).
    class Scope
    {
    public:
        explicit Scope(RenderWaits *waits);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        RenderWaits *m_previous;
    };

private:
    QSet<QString> m_keys;
};

// Where the installed renderers announce that a result a view may wait for has arrived
// (its mathKey or codeKey); views redraw what waited for it. UI thread only.
class RenderArrivals : public QObject
{
    Q_OBJECT

public:
    static RenderArrivals *instance();
    static void announce(const QString &key) { emit instance()->arrived(key); }

signals:
    void arrived(const QString &key);
};
