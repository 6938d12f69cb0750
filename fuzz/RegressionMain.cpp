// Runs the fuzz targets' inputs (seed corpora and the inputs of past crashes) through the
// same code as the fuzzers, in the ordinary test build: `fuzz_regressions NAME PATH...`.
// Each PATH is a file or a folder of files; a target that crashes fails the test.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstring>

#define VELMORA_FUZZ_TARGET(name) extern "C" int name(const uint8_t *data, size_t size);
#include "FuzzTargets.h"
#undef VELMORA_FUZZ_TARGET

namespace {

struct Target
{
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

const Target kTargets[] = {
#define VELMORA_FUZZ_TARGET(name) {#name, name},
#include "FuzzTargets.h"
#undef VELMORA_FUZZ_TARGET
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_regressions NAME PATH...\n");
        return 2;
    }
    const Target *target = nullptr;
    for (const Target &t : kTargets)
        if (std::strcmp(t.name + std::strlen("fuzz_"), argv[1]) == 0)
            target = &t;
    if (!target) {
        std::fprintf(stderr, "fuzz_regressions: no target %s\n", argv[1]);
        return 2;
    }
    QStringList files;
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(path).isDir()) {
            QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        } else if (QFileInfo(path).isFile()) {
            files << path;
        }
    }
    files.sort();
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        std::fprintf(stderr, "%s: %s (%lld bytes)\n", argv[1], qPrintable(path), static_cast<long long>(bytes.size()));
        target->run(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }
    std::fprintf(stderr, "%s: %lld inputs, no crash\n", argv[1], static_cast<long long>(files.size()));
    return files.isEmpty() ? 1 : 0;
}
