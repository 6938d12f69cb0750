/*
 * Tests the prompt library: PromptLibrary::load merging .txt files from the prompts folder with
 * the built-in defaults, PromptEditor creating, saving, selecting and deleting prompts, and
 * PromptPicker reading the same folder. The fixture sets the UI language to en_US and registers
 * its TranslationController, so the default titles are English. Saves and deletes run in the
 * background, so every reread goes through loadAgain, which first waits for that work. The
 * editor's own load is asynchronous as well, and openEditor waits for it to finish. The folder
 * path is recorded without creating it, so each test starts with no folder.
 */
#include "core/prompts/PromptLibrary.h"
#include "core/i18n/TranslationController.h"
#include "core/prompts/PromptEditor.h"
#include "core/prompts/PromptPicker.h"
#include "core/settings/AppSetting.h"

#include "LogCapture.h"
#include "TestProfile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

class PromptLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is set before initTranslations so the defaults come from the English
        // catalogue. The expected titles "Translator" and "Writing Assistant" depend on this.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        // promptsDir only gives the path. The first test asserts the folder does not exist yet,
        // which shows that the editor creates it.
        m_dir = PromptLibrary::promptsDir();
    }
    void TearDown() override
    {
        // Pending background saves and deletes finish before the translation controller is
        // unregistered and before the fixture's members are destroyed.
        PromptLibrary::waitForBackgroundWork();
        TranslationController::registerInstance(nullptr);
    }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        // The folder may not exist yet, so it is made first. The file is flushed and closed when
        // the QFile goes out of scope. A failed ASSERT here only returns from this helper.
        QDir().mkpath(m_dir);
        QFile file(QDir(m_dir).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QStringList titles(const QList<Prompt> &prompts)
    {
        QStringList result;
        for (const Prompt &prompt : prompts)
            result << prompt.title;
        return result;
    }

    QList<Prompt> loadAgain() const
    {
        // Files that the editor writes or removes in the background must be on disk before the
        // folder is read again.
        PromptLibrary::waitForBackgroundWork();
        return PromptLibrary::load(m_dir, PromptLibrary::defaultPrompts(), QStringLiteral("Error loading prompts: "));
    }

    // An editor whose first load has finished.
    std::unique_ptr<PromptEditor> openEditor()
    {
        auto editor = std::make_unique<PromptEditor>();
        // The editor must still be loading right after construction, which shows that its first
        // load is asynchronous. qWaitFor runs the event loop so that the load can complete.
        EXPECT_TRUE(editor->isLoading());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->isLoading(); }));
        return editor;
    }

    // Prompts are found by title because the tests do not depend on the order of file-backed
    // prompts. Returns -1 when no title matches.
    static int indexOf(const PromptEditor &editor, const QString &title)
    {
        for (qsizetype i = 0; i < editor.prompts().size(); ++i) {
            if (editor.prompts().at(i).title == title)
                return int(i);
        }
        return -1;
    }

    TestProfile m_profile;
    TranslationController m_translations;
    QString m_dir;
};

} // namespace

TEST_F(PromptLibraryTest, EmptyFolderIsCreatedAndShowsTheTwoDefaultsThatCannotBeDeleted)
{
    ASSERT_FALSE(QDir(m_dir).exists());
    auto editor = openEditor();
    EXPECT_TRUE(QDir(m_dir).exists());
    ASSERT_EQ(titles(editor->prompts()),
              (QStringList{QStringLiteral("Translator"), QStringLiteral("Writing Assistant")}));
    // Both defaults are built in: they are flagged as defaults, have no backing file and carry
    // text.
    for (const Prompt &prompt : editor->prompts()) {
        EXPECT_TRUE(prompt.isDefault);
        EXPECT_FALSE(prompt.filePath);
        EXPECT_FALSE(prompt.content.isEmpty());
    }
    QSignalSpy messages(editor.get(), &PromptEditor::message);
    // _deletePrompt is the check step. For a default it returns false and emits a single message
    // key. confirmDelete on the same index still removes nothing.
    EXPECT_FALSE(editor->_deletePrompt(0));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("settings.prompts.default_error"));
    editor->confirmDelete(0);
    EXPECT_EQ(editor->prompts().size(), 2);
}

TEST_F(PromptLibraryTest, OnlyTxtFilesDirectlyInTheFolderLoadAndAFileReplacesItsDefault)
{
    // Expected outcome: "a.b.txt" loads with the title "a.b", because only the final ".txt" is cut
    // off. "x.TXT" is not loaded, because the extension check is case-sensitive. The .md file, the
    // directory named folder.txt and the nested file are skipped. Translator.txt takes the place
    // of the default of the same title.
    writeFile(QStringLiteral("a.b.txt"), "dotted");
    writeFile(QStringLiteral("x.TXT"), "upper case extension");
    writeFile(QStringLiteral("Translator.txt"), "my own translator");
    writeFile(QStringLiteral("notes.md"), "not a prompt");
    QDir(m_dir).mkpath(QStringLiteral("sub"));
    QDir(m_dir).mkpath(QStringLiteral("folder.txt"));
    writeFile(QStringLiteral("sub/inner.txt"), "nested");

    const QList<Prompt> prompts = loadAgain();
    // File prompts come before the defaults that remain. Their order among themselves is not
    // asserted, so they are sorted before comparing.
    QStringList fileTitles = titles(prompts.mid(0, 2));
    fileTitles.sort();
    EXPECT_EQ(fileTitles, (QStringList{QStringLiteral("Translator"), QStringLiteral("a.b")}));
    ASSERT_EQ(prompts.size(), 3);
    EXPECT_EQ(prompts[2].title, QStringLiteral("Writing Assistant"));
    EXPECT_TRUE(prompts[2].isDefault);
    for (const Prompt &prompt : prompts.mid(0, 2)) {
        EXPECT_FALSE(prompt.isDefault);
        ASSERT_TRUE(prompt.filePath);
        // Each file prompt keeps the path of its own file, and that file lies directly in the
        // prompts folder.
        EXPECT_EQ(QFileInfo(*prompt.filePath).dir().absolutePath(), QDir(m_dir).absolutePath());
        if (prompt.title == QLatin1String("Translator")) {
            EXPECT_EQ(prompt.content, QStringLiteral("my own translator"));
        }
    }
}

TEST_F(PromptLibraryTest, InvalidUtf8FileIsSkippedWithItsLogLine)
{
    // The lead byte C3 needs a continuation byte, and FF never appears in valid UTF-8. The whole
    // file is skipped rather than loaded with replacement characters.
    writeFile(QStringLiteral("broken.txt"), QByteArray("caf\xC3", 4) + QByteArray("\xFF tail"));
    writeFile(QStringLiteral("good.txt"), "fine \xE4\xB8\xAD");
    LogCapture log;
    const QList<Prompt> prompts = loadAgain();
    EXPECT_EQ(titles(prompts),
              (QStringList{QStringLiteral("good"), QStringLiteral("Translator"), QStringLiteral("Writing Assistant")}));
    EXPECT_EQ(prompts[0].content, QStringLiteral("fine \u4E2D"));
    // The log line names the full path of the skipped file.
    EXPECT_TRUE(log.contains(QStringLiteral("Error reading prompt file ") + QDir(m_dir).filePath("broken.txt") +
                             QStringLiteral(": ")));
}

TEST_F(PromptLibraryTest, UnusableFolderLeavesTheDefaultsAndTheLogLine)
{
    // "prompts" is a plain file: the folder can be neither made nor listed.
    QFile blocker(m_dir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LogCapture log;
    auto editor = openEditor();
    // Even when the folder cannot be created or listed, the editor shows the two defaults and logs
    // the failure instead of failing.
    EXPECT_EQ(titles(editor->prompts()),
              (QStringList{QStringLiteral("Translator"), QStringLiteral("Writing Assistant")}));
    EXPECT_TRUE(std::any_of(log.lines().cbegin(), log.lines().cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("Error initializing prompts: "));
    }));

    // Saving then fails: the record stays, without a file, and the user is told.
    QSignalSpy messages(editor.get(), &PromptEditor::message);
    editor->_createNewPrompt();
    editor->setTitleInput(QStringLiteral("New"));
    editor->setContentInput(QStringLiteral("text"));
    editor->_savePrompt();
    // The save result arrives asynchronously, so the test waits for the message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.count() == 1; }));
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("settings.prompts.save_file_error"));
    // The failed save still appends the record, with no file path, to the editor's in-memory list
    // only.
    ASSERT_EQ(editor->prompts().size(), 3);
    EXPECT_EQ(editor->prompts().last().title, QStringLiteral("New"));
    EXPECT_FALSE(editor->prompts().last().filePath);
    EXPECT_TRUE(log.contains(QStringLiteral("Error saving prompt to file: ")));

    PromptPicker picker;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.isLoading(); }));
    // A separate picker reads the folder again and sees just the defaults. The unsaved record from
    // the editor is not visible to it.
    EXPECT_EQ(picker.prompts().size(), 2);
    EXPECT_TRUE(std::any_of(log.lines().cbegin(), log.lines().cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("Error loading prompts: "));
    }));
}

TEST_F(PromptLibraryTest, SavingChecksTheFieldsAndNamesTheFileAfterTheTitle)
{
    auto editor = openEditor();
    QSignalSpy messages(editor.get(), &PromptEditor::message);
    // An empty title and then an empty content are each refused with empty_fields_error, and
    // neither adds a prompt.
    for (const auto &[title, content] : {std::pair{"", "text"}, std::pair{"Title", ""}}) {
        editor->setTitleInput(QString::fromUtf8(title));
        editor->setContentInput(QString::fromUtf8(content));
        editor->_savePrompt();
    }
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(1).at(0).toString(), QStringLiteral("settings.prompts.empty_fields_error"));
    EXPECT_EQ(editor->prompts().size(), 2);

    editor->setTitleInput(QStringLiteral("a:b?c<>\"/\\|*"));
    editor->setContentInput(QStringLiteral("line one\nline two"));
    editor->_savePrompt();
    // The new prompt is appended after the two defaults at index 2 and stays selected, so the
    // heading switches to the edit key.
    EXPECT_EQ(editor->selectedIndex(), 2);
    EXPECT_EQ(editor->headingKey(), QStringLiteral("settings.prompts.edit"));
    // A title of blanks is a title.
    editor->_createNewPrompt();
    // The emptiness check does not trim, so a title of two spaces is saved as its own file.
    editor->setTitleInput(QStringLiteral("  "));
    editor->setContentInput(QStringLiteral("blank title"));
    editor->_savePrompt();

    const QList<Prompt> loaded = loadAgain();
    EXPECT_EQ(messages.count(), 2); // a successful save says nothing
    const QString expected = QStringLiteral("a_b_c_______");
    ASSERT_TRUE(QFile::exists(QDir(m_dir).filePath(expected + ".txt")));
    QFile file(QDir(m_dir).filePath(expected + ".txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("line one\nline two"));
    EXPECT_TRUE(titles(loaded).contains(expected));
    EXPECT_TRUE(titles(loaded).contains(QStringLiteral("  ")));
    // Only two files exist: the sanitized title and the blank title. The refused saves wrote
    // nothing.
    EXPECT_EQ(QDir(m_dir).entryList(QDir::Files).size(), 2);
}

TEST_F(PromptLibraryTest, RenamingLeavesTheOldFileAndSavingADefaultMakesItDeletable)
{
    auto editor = openEditor();
    editor->setTitleInput(QStringLiteral("First"));
    editor->setContentInput(QStringLiteral("one"));
    editor->_savePrompt();
    editor->setTitleInput(QStringLiteral("Second"));
    // Saving the selected prompt under a new title writes a second file and keeps the first. The
    // editor still lists three prompts, but a reload lists both titles.
    editor->_savePrompt();
    EXPECT_EQ(editor->prompts().size(), 3);

    editor->_selectPrompt(indexOf(*editor, QStringLiteral("Writing Assistant")));
    editor->setContentInput(QStringLiteral("my writer"));
    // Saving a default writes it as a file. From then on it loads as an ordinary, deletable
    // prompt.
    editor->_savePrompt();

    QStringList loaded = titles(loadAgain());
    // Translator is the only default left, so it comes after the three file prompts.
    EXPECT_EQ(loaded.last(), QStringLiteral("Translator"));
    loaded.sort();
    EXPECT_EQ(loaded, (QStringList{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Translator"),
                                   QStringLiteral("Writing Assistant")}));

    auto reopened = openEditor();
    const int writer = indexOf(*reopened, QStringLiteral("Writing Assistant"));
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(reopened->prompts().at(writer).isDefault);
    EXPECT_EQ(reopened->prompts().at(writer).content, QStringLiteral("my writer"));
    ASSERT_TRUE(reopened->_deletePrompt(writer));
    reopened->confirmDelete(writer);
    // Deleting the saved copy brings the default back.
    const QList<Prompt> after = loadAgain();
    // After the saved copy is deleted, the files First and Second plus both defaults make four,
    // and the defaults keep their own order at the end.
    EXPECT_EQ(after.size(), 4);
    EXPECT_TRUE(after.last().isDefault);
    EXPECT_EQ(after.last().title, QStringLiteral("Writing Assistant"));
}

TEST_F(PromptLibraryTest, DeletingMovesTheSelectionAndRemovesTheFileInTheBackground)
{
    auto editor = openEditor();
    for (const QString &title : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        editor->_createNewPrompt();
        editor->setTitleInput(title);
        editor->setContentInput(title + QStringLiteral(" text"));
        editor->_savePrompt();
    }
    // Deleted at once after its save: the delete still follows the write.
    QSignalSpy messages(editor.get(), &PromptEditor::message);
    const int a = indexOf(*editor, QStringLiteral("A"));
    editor->_selectPrompt(indexOf(*editor, QStringLiteral("B")));
    ASSERT_TRUE(editor->_deletePrompt(a));
    // Deleting A, which sits before the selected B, shifts the selection so that it still points
    // at B, and the inputs keep showing B.
    editor->confirmDelete(a);
    EXPECT_EQ(editor->prompts().at(editor->selectedIndex()).title, QStringLiteral("B"));
    EXPECT_EQ(editor->titleInput(), QStringLiteral("B"));
    EXPECT_EQ(messages.last().at(0).toString(), QStringLiteral("settings.prompts.deleted_success"));

    const int b = editor->selectedIndex();
    // Deleting the selected prompt clears the selection and both inputs, and puts the editor back
    // into create mode.
    editor->confirmDelete(b);
    EXPECT_EQ(editor->selectedIndex(), -1);
    EXPECT_TRUE(editor->titleInput().isEmpty());
    EXPECT_TRUE(editor->contentInput().isEmpty());
    EXPECT_EQ(editor->headingKey(), QStringLiteral("settings.prompts.create_new"));

    QStringList left = titles(loadAgain());
    left.sort();
    EXPECT_EQ(left,
              (QStringList{QStringLiteral("C"), QStringLiteral("Translator"), QStringLiteral("Writing Assistant")}));
}

TEST_F(PromptLibraryTest, DefaultsFollowTheLanguageAndOldTitlesStayOrdinary)
{
    auto editor = openEditor();
    editor->_selectPrompt(0);
    // The saved file takes the default's current English title.
    editor->_savePrompt(); // saves "Translator" as a file
    PromptLibrary::waitForBackgroundWork();

    // After the switch, the default gets its translated title. The file named "Translator" no
    // longer matches it by title, so both are listed: the file first, then both defaults.
    m_translations.changeLocale(QStringLiteral("zh_CN"));
    PromptPicker picker;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.isLoading(); }));
    const QStringList shown = titles(picker.prompts());
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Translator"), QStringLiteral("\u7FFB\u8BD1\u52A9\u624B"),
                                  PromptLibrary::defaultPrompts().at(1).title}));
    EXPECT_FALSE(picker.prompts().at(0).isDefault);
    EXPECT_TRUE(picker.prompts().at(1).isDefault);

    QSignalSpy used(&picker, &PromptPicker::promptUsed);
    QSignalSpy closed(&picker, &PromptPicker::closeRequested);
    // Using a prompt emits its content once and asks once for the picker to close.
    picker._usePrompt(picker.prompts().at(1).content);
    ASSERT_EQ(used.count(), 1);
    EXPECT_EQ(used.at(0).at(0).toString(), picker.prompts().at(1).content);
    EXPECT_EQ(closed.count(), 1);
}

// Links and special files in the folder: a link to a FIFO would block for ever, one to
// /dev/zero or a huge sparse file would fill the memory, one to a file outside the folder
// would show it as a prompt. Only regular files that are no links, up to 1 MB, are read.
TEST_F(PromptLibraryTest, OnlyRegularFilesUpToOneMegabyteAreReadAndNothingBlocks)
{
    writeFile(QStringLiteral("good.txt"), "fine");
    // A file of exactly 1 MiB is still read, while over.txt, one byte longer, is not.
    writeFile(QStringLiteral("limit.txt"), QByteArray(1024 * 1024, 'a'));
    const QString outside = m_profile.root() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    const QString fifo = outside + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(m_dir).filePath(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
    QFile secret(outside + QStringLiteral("/secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not a prompt");
    secret.close();
    QFile sparse(QDir(m_dir).filePath(QStringLiteral("sparse.txt")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // A sparse file of 1 GiB takes almost no disk space but must be refused by its size without
    // being read.
    ASSERT_TRUE(sparse.resize(1LL << 30));
    sparse.close();
    writeFile(QStringLiteral("over.txt"), QByteArray(1024 * 1024 + 1, 'a'));
    const std::vector<std::pair<QString, QString>> links{
        {QStringLiteral("fifo.txt"), fifo},
        {QStringLiteral("zero.txt"), QStringLiteral("/dev/zero")},
        {QStringLiteral("env.txt"), QStringLiteral("/proc/self/environ")},
        {QStringLiteral("outside.txt"), secret.fileName()},
        {QStringLiteral("inside.txt"), QDir(m_dir).filePath("good.txt")}};
    for (const auto &[name, target] : links)
        ASSERT_TRUE(QFile::link(target, QDir(m_dir).filePath(name))) << name.toStdString();

    // On a thread of its own: a load that blocks fails the test instead of hanging it.
    auto result = std::make_shared<std::optional<QList<Prompt>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const QString dir = m_dir;
    // The thread is detached and shares its result only through shared_ptr copies. If it stays
    // blocked after the timeout, it never touches freed test state, and it captures a copy of the
    // path rather than the fixture.
    std::thread([result, done, dir] {
        *result = PromptLibrary::load(dir, {}, QStringLiteral("Error loading prompts: "));
        *done = true;
    }).detach();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->load(); }, 10000)) << "loading the prompts blocked";
    QStringList loaded = titles(**result);
    loaded.sort();
    EXPECT_EQ(loaded, (QStringList{QStringLiteral("good"), QStringLiteral("limit")}));
}
