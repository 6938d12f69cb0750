#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <utility>

// Which hosts never go through a proxy: this computer and the local network (loopback,
// "localhost", link-local and private ranges, ".local" names) always, and whatever a
// NO_PROXY-style list names: "*", host names (a leading "." or not, both match the
// subdomains), IP addresses, CIDR ranges ("10.0.0.0/8"), each optionally with ":port".
class BypassRules
{
public:
    BypassRules() = default;
    // Entries separated by commas or white space; unreadable entries are skipped.
    explicit BypassRules(const QString &list);

    bool matches(const QString &host, int port) const;
    bool isEmpty() const { return m_names.isEmpty() && m_ranges.isEmpty() && !m_all; }

    // A host on this computer or the local network, judged from its name alone (no lookup).
    static bool isLocal(const QString &host);

private:
    struct Name
    {
        QString suffix; // lower case, without a leading "."
        int port = -1;
    };
    struct Range
    {
        std::pair<QHostAddress, int> subnet;
        int port = -1;
    };
    QList<Name> m_names;
    QList<Range> m_ranges;
    bool m_all = false;
};
