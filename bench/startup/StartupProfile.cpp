// Writes the profile bench_startup starts the app with, as a returning user's: a stored model
// list, a notebook of 500 chats (some in folders), and the remembered chat, at the top of the
// list, holding 20 messages whose replies carry inline code, code blocks, a table and
// formulas. The profile's folders come from VELMORA_SUPPORT_DIR and VELMORA_CONFIG_DIR.
#include "core/catalogue/AIModel.h"
#include "core/platform/EncryptionUtil.h"
#include "core/platform/LocalTime.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Builds a returning user's profile by writing straight into the database and the stored
// preferences. reply() and conversation() build the remembered chat's messages as one JSON text,
// and newNote() fills the note records that main() inserts. main() must initialize the database,
// create the notebook and initialize its own database before any note is inserted. Each
// insertNote() returns the new note's id, which then serves as the parent of a folder's chats, as
// the chat the conversation is saved to, and as the remembered note.
const QString kBook = QStringLiteral("Default");

// The prose shows step n + 1 and the code shows n. Only replies with n divisible by 3 get a table,
// so for n = 0 to 9 the replies 0, 3, 6 and 9 carry one, each with 4 rows.
QString reply(int n)
{
    QString text = QStringLiteral("Here is how step %1 works. The loop keeps `total` and `count`, and the mean is "
                                  "$\\bar x = \\frac{1}{n}\\sum_{i=1}^{n} x_i$, which for $n = %1$ gives a "
                                  "stable estimate.\n\n")
                       .arg(n + 1);
    text += QStringLiteral("```python\ndef mean_%1(values):\n    total = 0\n    for v in values:\n        total += v\n"
                           "    return total / len(values)  # step %1\n```\n\n")
                .arg(n);
    if (n % 3 == 0) {
        text += QStringLiteral("| input | mean | spread |\n|---|---:|---:|\n");
        for (int row = 0; row < 4; ++row)
            text += QStringLiteral("| set %1 | %2.5 | %3 |\n").arg(row).arg(row * 3 + n).arg(row + 1);
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("The variance follows as\n\n$$\\sigma^2 = \\frac{1}{n-1}\\sum_{i=1}^{n}(x_i - \\bar x)^2"
                           "$$\n\nso with `ddof=1` the two agree, and the error shrinks like $O(1/\\sqrt{n})$.\n");
    return text;
}

// Ten user/assistant pairs give the 20 messages, written as a compact JSON array of role/content
// objects.
QString conversation()
{
    QJsonArray messages;
    for (int n = 0; n < 10; ++n) {
        messages.append(
            QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                        {QStringLiteral("content"),
                         QStringLiteral("How do I compute the mean and variance for step %1?").arg(n + 1)}});
        messages.append(
            QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), reply(n)}});
    }
    return QString::fromUtf8(QJsonDocument(messages).toJson(QJsonDocument::Compact));
}

// Creation and update times are both set to `when`. A parent of "0" puts the note at the top
// level, and isFolder 1 marks a folder.
Note newNote(const QString &title, const QString &parent, int isFolder, const LocalTime &when)
{
    Note note;
    note.title = title;
    note.content = QString();
    note.parentId = parent;
    note.isFolder = isFolder;
    note.notebookId = kBook;
    note.createdAt = when;
    note.updatedAt = when;
    return note;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The built-in models are turned into one JSON array, which is stored encrypted as the default
    // model list below.
    AIModel::Json list = AIModel::Json::array();
    for (const AIModel &model : AIModel::builtInModels())
        list.push_back(model.toJson());

    DatabaseService db;
    db.initialize();
    db.createNotebook(Notebook{kBook, kBook, QStringLiteral("local")});
    db.initializeNotebookDb(kBook);
    // Every other note is dated 30 days back, so only the remembered chat carries the current
    // time.
    const LocalTime old = LocalTime::fromDateTime(QDateTime::currentDateTime().addDays(-30));
    int chats = 0;
    // Ten folders of 20 chats each leave `chats` at 200 after this loop.
    for (int f = 0; f < 10; ++f) {
        const QString folder =
            db.insertNote(kBook, newNote(QStringLiteral("Folder %1").arg(f), QStringLiteral("0"), 1, old));
        for (int i = 0; i < 20; ++i, ++chats)
            db.insertNote(kBook, newNote(QStringLiteral("Chat %1 in folder %2").arg(i).arg(f), folder, 0, old));
    }
    // This adds top-level chats until the count reaches 499, that is 299 more. The remembered chat
    // then makes 500.
    for (; chats < 499; ++chats)
        db.insertNote(kBook, newNote(QStringLiteral("Chat %1").arg(chats), QStringLiteral("0"), 0, old));
    const QString remembered =
        db.insertNote(kBook, newNote(QStringLiteral("Mean and variance"), QStringLiteral("0"), 0, LocalTime::now()));
    db.saveConversation(kBook, remembered, QString(), conversation());

    // The batch lives until main returns, so it spans every preference set below.
    AppSetting::Batch batch;
    Prefs::defaultModels.set(EncryptionUtil::encryptAES(QString::fromStdString(list.dump())));
    Prefs::lastNotebookId.set(kBook);
    // The remembered note is stored per notebook, keyed here by kBook.
    Prefs::lastNoteId(kBook).set(remembered);
    // Nothing answers here: the configuration check fails at once rather than waiting on a name.
    Prefs::configUrl.set(QStringLiteral("http://127.0.0.1:9/config"));
    Prefs::configBackupUrl.set(QStringLiteral("http://127.0.0.1:9/config"));
    std::printf("startup_profile: 500 chats, the remembered one with 20 messages\n");
    return 0;
}
