// What every fuzz target shares: a Qt application object and a private profile (support and
// configuration folders in a temporary folder), made once per process, and a way to cut the
// input into arrival-sized chunks the way a network delivers it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace FuzzSupport {

// The profile folder; the application and the environment are set up on the first call.
inline const QString &profile()
{
    static const QString dir = [] {
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        static QTemporaryDir temp;
        if (!temp.isValid())
            std::abort();
        QDir(temp.path()).mkpath(QStringLiteral("support"));
        QDir(temp.path()).mkpath(QStringLiteral("config"));
        qputenv("VELMORA_SUPPORT_DIR", QDir(temp.path()).filePath(QStringLiteral("support")).toUtf8());
        qputenv("VELMORA_CONFIG_DIR", QDir(temp.path()).filePath(QStringLiteral("config")).toUtf8());
        qputenv("QT_LOGGING_RULES", "*=false");
        return temp.path();
    }();
    return dir;
}

inline void writeFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(bytes.data(), bytes.size());
}

// The first byte sets the chunk sizes (1 to 64 bytes, or all at once); the rest is the body.
inline QList<QByteArrayView> chunks(const uint8_t *data, size_t size)
{
    QList<QByteArrayView> out;
    if (size == 0)
        return out;
    const int step = data[0] % 65;
    const QByteArrayView body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (step == 0) {
        out.append(body);
        return out;
    }
    for (qsizetype at = 0; at < body.size(); at += step)
        out.append(body.sliced(at, std::min<qsizetype>(step, body.size() - at)));
    return out;
}

} // namespace FuzzSupport
