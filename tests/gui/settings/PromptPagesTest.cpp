/*
 * Drives the prompt settings page and the prompt picker through their widgets, finding each part
 * by object name and checking what a user would see and what lands on disk. The fixture sets the
 * app language to English and registers a TranslationController before each test. After each test
 * it waits for PromptLibrary's background work, so file writes and deletions finish before the
 * next test starts. writePrompt drops a prompt file straight into the prompts folder before a page
 * is built, so it loads beside the two default prompts. Loading and file work finish later, which
 * is why list counts and file checks poll with QTRY.
 */
#include "gui/settings/ElidedTextLabel.h"
#include "gui/settings/PromptsPage.h"
#include "gui/settings/UsePromptPage.h"

#include "TestProfile.h"
#include "core/i18n/TranslationController.h"
#include "core/prompts/PromptEditor.h"
#include "core/prompts/PromptLibrary.h"
#include "core/prompts/PromptPicker.h"
#include "core/settings/AppSetting.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class PromptPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is stored before initTranslations runs, so the controller starts in English
        // and translated texts match the en_US keys.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
    }
    void TearDown() override
    {
        // Saves and deletes reach the disk in the background; waiting here keeps a pending write
        // from landing in the next test's folder.
        PromptLibrary::waitForBackgroundWork();
        // Unregistering before the fixture's members are destroyed keeps the registry from
        // pointing at a destroyed controller.
        TranslationController::registerInstance(nullptr);
    }

    // Creates the folder first because the profile may not have one yet; the file name is the
    // prompt title plus ".txt", and QFile's destructor closes and flushes it.
    static void writePrompt(const QString &title, const QString &content)
    {
        QDir().mkpath(PromptLibrary::promptsDir());
        QFile file(QDir(PromptLibrary::promptsDir()).filePath(title + ".txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }

    // Each list row is a custom widget set with setItemWidget, so row parts such as the title
    // label and delete button are found inside it, not on the QListWidgetItem.
    static QWidget *rowWidget(PromptsPage &page, int row)
    {
        auto *list = page.findChild<QListWidget *>(QStringLiteral("promptList"));
        return list->itemWidget(list->item(row));
    }

    TestProfile m_profile;
    TranslationController m_translations;
};

} // namespace

TEST_F(PromptPagesTest, EditorSavesThroughTheFormAndDeletesTheSelectedPromptAfterConfirming)
{
    PromptsPage page;
    page.resize(700, 600);
    page.show();
    auto *list = page.findChild<QListWidget *>(QStringLiteral("promptList"));
    // The list fills once loading finishes, so the count is polled; two rows are the defaults
    // before anything is saved.
    QTRY_COMPARE(list->count(), 2);
    QTRY_VERIFY(list->isVisible());
    // Defaults: labelled, and their delete button is off.
    EXPECT_TRUE(rowWidget(page, 0)->findChild<QLabel *>("defaultLabel"));
    EXPECT_FALSE(rowWidget(page, 0)->findChild<QToolButton *>("deletePromptButton")->isEnabled());
    auto *heading = page.findChild<QLabel *>(QStringLiteral("editHeading"));
    // With nothing selected the form is in create mode and the heading says so.
    EXPECT_EQ(heading->text(), trText("settings.prompts.create_new"));

    auto *title = page.findChild<QLineEdit *>(QStringLiteral("promptTitleField"));
    auto *content = page.findChild<QPlainTextEdit *>(QStringLiteral("promptContentField"));
    QTest::keyClicks(title, QStringLiteral("Summarise"));
    content->setPlainText(QStringLiteral("Summarise this."));
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("savePromptButton")), Qt::LeftButton);
    // The list grows at once on save, while the file appears only later, as the QTRY check below
    // shows.
    ASSERT_EQ(list->count(), 3);
    // The new prompt goes to the end (row 2 after the two defaults) and becomes the selection,
    // which switches the heading to edit mode and bolds its row title.
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(heading->text(), trText("settings.prompts.edit"));
    EXPECT_TRUE(rowWidget(page, 2)->findChild<QLabel *>("promptRowTitle")->font().bold());
    const QString path = QDir(PromptLibrary::promptsDir()).filePath(QStringLiteral("Summarise.txt"));
    QTRY_VERIFY(QFile::exists(path));

    // Picking another row fills the form.
    list->setCurrentRow(0);
    // Selecting a row loads its title and content from the editor's model into the form, so the
    // form and editor().prompts() must agree.
    QTRY_COMPARE(title->text(), page.editor()->prompts().at(0).title);
    EXPECT_EQ(content->toPlainText(), page.editor()->prompts().at(0).content);
    EXPECT_EQ(heading->text(), trText("settings.prompts.edit"));
    list->setCurrentRow(2);
    QTRY_COMPARE(page.editor()->selectedIndex(), 2);

    // This is the saved prompt's row, whose delete button is enabled, unlike the defaults'
    // buttons.
    QTest::mouseClick(rowWidget(page, 2)->findChild<QToolButton *>("deletePromptButton"), Qt::LeftButton);
    QMessageBox *box = page.deleteConfirmation();
    ASSERT_TRUE(box);
    // The confirmation quotes the prompt's title so the user sees which prompt goes.
    EXPECT_TRUE(box->text().contains(QLatin1String("\"Summarise\"")));
    QTest::mouseClick(box->findChild<QPushButton *>("confirmDeleteButton"), Qt::LeftButton);
    QTRY_VERIFY(!page.deleteConfirmation());
    EXPECT_EQ(list->count(), 2);
    // Deleting the selected prompt clears the selection, so the form empties and returns to create
    // mode.
    EXPECT_EQ(heading->text(), trText("settings.prompts.create_new"));
    EXPECT_TRUE(title->text().isEmpty());
    EXPECT_TRUE(content->toPlainText().isEmpty());
    auto *bar = page.findChild<QLabel *>(QStringLiteral("messageBar"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), trText("settings.prompts.deleted_success"));
    QTRY_VERIFY(!QFile::exists(path));
}

TEST_F(PromptPagesTest, EmptyFieldsShowTheMessageBar)
{
    PromptsPage page;
    page.show();
    // Waiting for loading to end makes the count check below meaningful; before that the list
    // could still be empty.
    QTRY_VERIFY(!page.editor()->isLoading());
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("savePromptButton")), Qt::LeftButton);
    auto *bar = page.findChild<QLabel *>(QStringLiteral("messageBar"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), trText("settings.prompts.empty_fields_error"));
    // An empty title and content is refused, so the two defaults stay the only prompts.
    EXPECT_EQ(page.editor()->prompts().size(), 2);
}

TEST_F(PromptPagesTest, PickerIsABottomSheetOfCardsTwoARow)
{
    // Thirty short lines, well over the ten a card shows, so the card content has to be cut.
    writePrompt(QStringLiteral("Long"), QString(QStringLiteral("line\n")).repeated(30));
    QWidget window;
    window.resize(1000, 800);
    window.show();
    UsePromptPage *picker = UsePromptPage::showFor(&window);
    // What the user sees: the cards, not the progress indicator.
    QTRY_COMPARE(picker->findChildren<QWidget *>(QStringLiteral("promptCard")).size(), 3);
    QTRY_VERIFY(!picker->findChild<QWidget *>(QStringLiteral("loadingIndicator"))->isVisible());
    // The picker covers the whole window as an overlay, and its sheet is 640 of the window's 800
    // pixels, pinned to the bottom edge.
    EXPECT_EQ(picker->geometry(), window.rect());
    EXPECT_EQ(picker->sheet()->height(), 640);
    EXPECT_EQ(picker->sheet()->geometry().bottom(), window.rect().bottom());

    QList<QWidget *> cards = picker->findChildren<QWidget *>(QStringLiteral("promptCard"));
    ASSERT_EQ(cards.size(), 3);
    QTRY_VERIFY(cards[0]->width() > 100);
    EXPECT_EQ(cards[0]->y(), cards[1]->y());
    EXPECT_GT(cards[2]->y(), cards[0]->y());
    // QRect::right() is x + width - 1, so subtracting one more gives the gap between the two
    // cards.
    EXPECT_EQ(cards[1]->x() - cards[0]->geometry().right() - 1, UsePromptPage::kCardSpacing);
    EXPECT_NEAR(double(cards[0]->width()) / cards[0]->height(), 1.5, 0.05);
    // At most ten lines of the content, the last cut with an ellipsis.
    const QStringList lines = cards[0]->findChild<ElidedTextLabel *>("promptCardContent")->visibleLines();
    EXPECT_LE(lines.size(), 10);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));

    // The window grows: the sheet follows.
    window.resize(1000, 1000);
    // At 1000 high the sheet becomes 800, the same four fifths as 640 of 800.
    QTRY_COMPARE(picker->sheet()->height(), 800);
}

TEST_F(PromptPagesTest, PickerUsesTheContentAndClosesCopiesAndStays)
{
    writePrompt(QStringLiteral("Greeting"), QStringLiteral("Say hello politely."));
    QWidget window;
    window.resize(900, 700);
    window.show();
    UsePromptPage *picker = UsePromptPage::showFor(&window);
    // The QPointer turns null once the picker is deleted, which is how the end of the test sees
    // that using a prompt closes it.
    QPointer<UsePromptPage> alive(picker);
    QSignalSpy used(picker, &UsePromptPage::promptUsed);
    QSignalSpy add(picker, &UsePromptPage::addPromptRequested);
    QTRY_COMPARE(picker->findChildren<QWidget *>(QStringLiteral("promptCard")).size(), 3);
    QWidget *card = picker->findChildren<QWidget *>(QStringLiteral("promptCard")).first();
    // The card found first is the written prompt, and its accessible name is the prompt title.
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Greeting"));

    QTest::mouseClick(card->findChild<QToolButton *>("copyPromptButton"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Say hello politely."));
    EXPECT_TRUE(picker->isVisible());
    // Copying keeps the picker open and confirms through its message bar.
    EXPECT_EQ(picker->findChild<QLabel *>("messageBar")->text(), trText("settings.prompts.copied_to_clipboard"));

    QTest::mouseClick(picker->findChild<QToolButton *>("addPromptButton"), Qt::LeftButton);
    EXPECT_EQ(add.count(), 1);
    EXPECT_TRUE(picker->isVisible());

    QTest::mouseClick(card->findChild<QToolButton *>("usePromptButton"), Qt::LeftButton);
    ASSERT_EQ(used.count(), 1);
    EXPECT_EQ(used.at(0).at(0).toString(), QStringLiteral("Say hello politely."));
    // Using a prompt emits its content once and then destroys the picker; QTRY polls until the
    // pointer clears.
    QTRY_VERIFY(!alive);
}

TEST_F(PromptPagesTest, ClickAboveTheSheetClosesThePicker)
{
    QWidget window;
    window.resize(900, 700);
    window.show();
    QPointer<UsePromptPage> picker = UsePromptPage::showFor(&window);
    QSignalSpy closed(picker.data(), &UsePromptPage::closed);
    // The point is in picker coordinates; on a 700-high window a sheet four fifths high starts
    // near y = 140, so y = 50 lies above it.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(450, 50));
    EXPECT_EQ(closed.count(), 1);
    QTRY_VERIFY(!picker);
}

// A prompt's name holding markup is shown as typed, in its row and its tooltip.
TEST_F(PromptPagesTest, MarkupInAPromptNameIsShownAsTyped)
{
    // A title that would render as an image tag if the label parsed rich text.
    const QString markup = QStringLiteral("<img src=zero>");
    writePrompt(markup, QStringLiteral("content"));
    PromptsPage page;
    page.resize(700, 600);
    page.show();
    auto *list = page.findChild<QListWidget *>(QStringLiteral("promptList"));
    QTRY_COMPARE(list->count(), 3);
    QLabel *title = nullptr;
    for (int row = 0; row < list->count() && !title; ++row) {
        auto *label = rowWidget(page, row)->findChild<QLabel *>("promptRowTitle");
        if (label->text().startsWith(QLatin1String("<img")))
            title = label;
    }
    ASSERT_TRUE(title);
    // PlainText format is what stops the label from rendering the title as markup.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), markup);
    // The tooltip is rich text, so the title must appear there with its angle brackets escaped as
    // entities.
    EXPECT_TRUE(title->toolTip().contains(QLatin1String("&lt;img src=zero&gt;"))) << title->toolTip().toStdString();
}
