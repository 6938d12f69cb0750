/*
 * Turns what the user typed into a ProxyAddress, refusing bad text with a translation key. It
 * gives the address back as text for settings and messages, or as a QNetworkProxy. Every text form
 * is built from hostPort(), so the credentials never appear in url() or described(); only
 * toProxy() carries them.
 */
#include "core/network/ProxyAddress.h"

#include "core/i18n/TranslationController.h"

#include <QUrl>

std::optional<ProxyAddress> ProxyAddress::parse(const QString &text, QString *error)
{
    // The key reaches the caller only when `error` is given; the result is nullopt either way.
    auto refuse = [error](const char *key) -> std::optional<ProxyAddress> {
        if (error)
            *error = QString::fromLatin1(key);
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return refuse("settings.network.proxy_error.empty");
    for (const QChar c : trimmed)
        if (c.isSpace() || c.unicode() < 0x20)
            return refuse("settings.network.proxy_error.spaces");
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    ProxyAddress out;
    // The scheme is compared lowercased. socks5h is taken as Socks5, and url() writes it back as
    // socks5.
    if (scheme == QLatin1String("http"))
        out.kind = Kind::Http;
    else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        out.kind = Kind::Socks5;
    else
        return refuse("settings.network.proxy_error.scheme");
    if (!url.isValid() || url.host().isEmpty())
        return refuse("settings.network.proxy_error.host");
    if (url.port() <= 0)
        return refuse("settings.network.proxy_error.port");
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return refuse("settings.network.proxy_error.path");
    if (url.hasQuery() || url.hasFragment())
        return refuse("settings.network.proxy_error.path");
    out.host = url.host();
    out.port = quint16(url.port());
    out.user = url.userName(QUrl::FullyDecoded);
    out.password = url.password(QUrl::FullyDecoded);
    return out;
}

QString ProxyAddress::hostPort() const
{
    // QUrl gives an IPv6 host without brackets, and a colon marks it: "::1" with port 8080 becomes
    // "[::1]:8080".
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

QString ProxyAddress::url() const
{
    return (kind == Kind::Http ? QStringLiteral("http://") : QStringLiteral("socks5://")) + hostPort();
}

QNetworkProxy ProxyAddress::toProxy() const
{
    QNetworkProxy proxy(kind == Kind::Http ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy, host, port);
    // The password is set only together with a user name.
    if (!user.isEmpty()) {
        proxy.setUser(user);
        proxy.setPassword(password);
    }
    return proxy;
}

QString ProxyAddress::described() const
{
    return trText(kind == Kind::Http ? QStringLiteral("settings.network.route.http_proxy")
                                     : QStringLiteral("settings.network.route.socks_proxy"),
                  {{QStringLiteral("address"), hostPort()}});
}
