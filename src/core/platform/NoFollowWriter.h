#pragma once

#include <QByteArray>
#include <QString>

// Writes files below a folder without following a link anywhere below it. Every folder on
// the way is opened without following links (and made when missing); a file is written to
// a new name created exclusively in its own folder and then renamed over the final name,
// which replaces a link planted there instead of writing through it. The folder itself is
// the caller's choice and may be a link.
class NoFollowWriter
{
public:
    explicit NoFollowWriter(QString root);

    // Writes `bytes` to `relativePath` ("a/b/c.md", no "." or ".." parts); a new file gets
    // `mode` less the umask. Empty when written, otherwise why not.
    QString write(const QString &relativePath, const QByteArray &bytes, int mode = 0666) const;

private:
    QString m_root;
};
