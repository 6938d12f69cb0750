// A notebook file as found on disk: arbitrary bytes in place of the SQLite file. Opening it,
// listing, searching and walking its tree, and loading each chat's messages never crash or
// loop; failures come out as exceptions the app reports.
#include "FuzzSupport.h"
#include "core/chat/ChatProcess.h"
#include "core/store/DatabaseService.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDir dir(QDir(FuzzSupport::profile()).filePath(QStringLiteral("support/velmora/conversations")));
    dir.removeRecursively();
    QDir().mkpath(dir.path());
    FuzzSupport::writeFile(dir.filePath(QStringLiteral("Default.covdata")),
                           QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    DatabaseService db;
    try {
        db.initialize();
        const QString book = QStringLiteral("Default");
        (void)db.readOnlyReason(book);
        (void)db.searchNotes(book, QStringLiteral("a"));
        const auto tree = db.getTree(book, QStringLiteral("0"), QString());
        for (const auto &entry : tree) {
            const QString id = entry.note.id.value_or(QString());
            (void)db.getNoteContent(book, id);
            if (entry.note.isFolder)
                continue;
            ChatProcess chat(id, book, {}, nullptr, &db);
            chat._loadMessages();
            (void)chat.entries();
        }
    } catch (const std::exception &) {
        // a damaged notebook is reported, not opened
    }
    return 0;
}
