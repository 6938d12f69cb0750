/*
 * Parses a NO_PROXY-style list once into three kinds of rule: a catch-all flag, host-name suffixes
 * and CIDR subnets, each with an optional port. It then answers, per request, whether a host
 * matches any of them. Host names are lower-cased and stripped of brackets and trailing dots on
 * both sides, so list entries and asked hosts compare in the same form. Separately, isLocal judges
 * loopback, local names and private or link-local addresses from the host text alone.
 */
#include "core/network/BypassRules.h"

#include <QRegularExpression>

namespace {

// "host:port" or "[v6]:port" or a bare host; port -1 when none.
std::pair<QString, int> splitPort(const QString &entry)
{
    // A bracketed IPv6 entry carries its port after the closing bracket; without a closing bracket
    // the whole entry is kept as the host, with no port.
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return {entry, -1};
        const QString host = entry.mid(1, close - 1);
        const QString rest = entry.mid(close + 1);
        bool ok = false;
        // Example: "[::1]:8080" gives host "::1" and port 8080, while "[::1]" or "[::1]:abc" gives
        // port -1, since there is no colon or toInt fails.
        const int port = rest.startsWith(QLatin1Char(':')) ? rest.mid(1).toInt(&ok) : -1;
        return {host, ok ? port : -1};
    }
    // More than one colon without brackets: an IPv6 address (or range) without a port.
    if (entry.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        // Everything after the single colon must be a number: "proxy.lan:3128" gives host
        // "proxy.lan" and port 3128, but "host:abc" falls through and is kept whole as a host
        // name.
        const int port = entry.section(QLatin1Char(':'), 1).toInt(&ok);
        if (ok)
            return {entry.section(QLatin1Char(':'), 0, 0), port};
    }
    return {entry, -1};
}

// Puts a host into the form every comparison uses: "Example.COM." and "example.com" both become
// "example.com", and "[::1]" becomes "::1".
QString normalisedHost(QString host)
{
    host = host.toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

} // namespace

BypassRules::BypassRules(const QString &list)
{
    // Commas and any run of white space both separate entries, so "a.com, b.com" and "a.com b.com"
    // give the same two entries.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString entry : list.split(separators, Qt::SkipEmptyParts)) {
        if (entry == QLatin1String("*")) {
            m_all = true;
            continue;
        }
        // A slash marks a CIDR range; parseSubnet gives a null address for unreadable text, and
        // such an entry is dropped rather than treated as a host name.
        if (entry.contains(QLatin1Char('/'))) {
            const auto [text, port] = splitPort(entry);
            const auto subnet = QHostAddress::parseSubnet(text);
            if (!subnet.first.isNull())
                m_ranges.append({subnet, port});
            continue;
        }
        const auto [host, port] = splitPort(entry);
        QString suffix = normalisedHost(host);
        // ".example.com" and "*.example.com" both become "example.com", which matches itself and
        // its subdomains; an entry such as "*." reduces to nothing and is skipped.
        while (suffix.startsWith(QLatin1Char('.')) || suffix.startsWith(QLatin1Char('*')))
            suffix.remove(0, 1);
        if (!suffix.isEmpty())
            m_names.append({suffix, port});
    }
}

bool BypassRules::matches(const QString &hostIn, int port) const
{
    if (m_all)
        return true;
    // The asked host gets the same normalisation as the list entries, so bracketed IPv6 and
    // trailing-dot names compare equal.
    const QString host = normalisedHost(hostIn);
    if (host.isEmpty())
        return false;
    const QHostAddress address(host);
    for (const Name &name : m_names) {
        // A rule with a port applies only to that port; -1 means any port.
        if (name.port >= 0 && name.port != port)
            continue;
        // The dot is required: with suffix "example.com", "api.example.com" matches but
        // "myexample.com" does not.
        if (host == name.suffix || host.endsWith(QLatin1Char('.') + name.suffix))
            return true;
        // Entries are also compared as addresses, so two spellings of one IPv6 address, such as
        // "::1" and "0:0:0:0:0:0:0:1", match.
        const QHostAddress entryAddress(name.suffix);
        if (!address.isNull() && !entryAddress.isNull() && address.isEqual(entryAddress))
            return true;
    }
    // Subnet rules apply only when the host is itself a literal address; names are not resolved
    // here.
    if (!address.isNull()) {
        for (const Range &range : m_ranges) {
            if (range.port >= 0 && range.port != port)
                continue;
            if (address.isInSubnet(range.subnet))
                return true;
        }
    }
    return false;
}

bool BypassRules::isLocal(const QString &hostIn)
{
    const QString host = normalisedHost(hostIn);
    // "localhost", its subdomains and ".local" names count as local without any address check.
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) ||
        host.endsWith(QLatin1String(".local")))
        return true;
    QHostAddress address(host);
    if (address.isNull())
        return false;
    // An IPv4 address written as IPv6 ("::ffff:10.0.0.1") is judged as IPv4.
    bool mapped = false;
    // For a plain IPv4 address the flag is also set, and rebuilding it changes nothing.
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    // The private IPv4 ranges, IPv4 link-local, IPv6 unique-local and IPv6 link-local ranges; the
    // list is built once, on the first call.
    static const QList<std::pair<QHostAddress, int>> ranges = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),
    };
    if (address.isLoopback())
        return true;
    for (const auto &range : ranges)
        if (address.isInSubnet(range))
            return true;
    return false;
}
