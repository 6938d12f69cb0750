#pragma once

#include <QNetworkProxy>
#include <QString>

#include <optional>

// A proxy as the user writes it: "http://[user:password@]host:port" or
// "socks5://[user:password@]host:port". Parsing refuses what would silently go wrong
// (spaces, another scheme, no port, a path); the credentials stay out of every text form.
class ProxyAddress
{
public:
    enum class Kind
    {
        Http,
        Socks5,
    };

    Kind kind = Kind::Http;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;

    // The address, or the translation key of why it was refused in `error`.
    static std::optional<ProxyAddress> parse(const QString &text, QString *error = nullptr);

    // "http://host:port" without credentials: what settings keep and texts show.
    QString url() const;
    // "host:port", brackets around an IPv6 address.
    QString hostPort() const;
    QNetworkProxy toProxy() const;
    // "the HTTP proxy at host:port" / "the SOCKS5 proxy at host:port", in the interface language.
    QString described() const;

    friend bool operator==(const ProxyAddress &, const ProxyAddress &) = default;
};
