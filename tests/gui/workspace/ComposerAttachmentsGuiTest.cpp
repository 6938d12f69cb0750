// Files and pictures in the composer through the real widgets: dropped, pasted, shown as
// chips, sent with the question and described back by the stand-in; refusals that say why
// and leave nothing behind; a model that takes no pictures; the thumbnails of a sent message.
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/account/AuthService.h"
#include "core/attachments/ComposerAttachments.h"
#include "core/attachments/ImageStore.h"
#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "core/store/DatabaseService.h"
#include "core/workspace/AIChatPageState.h"
#include "gui/markdown/ImageViewer.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/Notification.h"
#include "gui/workspace/AIChatPage.h"
#include "gui/workspace/ComposerEdit.h"
#include "gui/workspace/ImagePreparer.h"
#include "gui/workspace/MessageListView.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace WorkspaceFixture;

namespace {

QByteArray encodedPicture(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    {
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 2, height / 2, QColor(250, 200, 40));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

AIModel composerModel(const std::string &base, ModelType type)
{
    return AIModel({.id = QStringLiteral("Own"),
                    .productName = type == ModelType::cloudflare ? QStringLiteral("Text Only") : QStringLiteral("Own"),
                    .modelId = QStringLiteral("m-1"),
                    .baseUrl = QString::fromStdString(base),
                    .apiKey = QStringLiteral("test-key"),
                    .type = type});
}

} // namespace

class ComposerAttachmentsGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile.resetPreferences();
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        AppSetting::setUserStringConfig(QStringLiteral("cloudflarePathID"), QStringLiteral("acct42"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        AuthService::instance().setDeviceIdSourceForTesting([] { return QStringLiteral("dev123"); });
        scriptAll(m_service, pieces(2, 0));
    }

    void TearDown() override
    {
        m_page.reset();
        AuthService::instance().setDeviceIdSourceForTesting({});
        TranslationController::registerInstance(nullptr);
    }

    AIChatPage &open(ModelType type = ModelType::openai)
    {
        m_page = std::make_unique<AIChatPage>(&m_network, nullptr, &m_db);
        m_page->resize(1200, 800);
        m_page->show();
        m_page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_page.get()));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                ChatProcess *s = m_page->state()->selectedSession();
                return s && s->isLoaded();
            },
            5000));
        const std::string base = m_server.baseUrl() + (type == ModelType::cloudflare ? "/cloudflare" : "/openai");
        m_page->state()->updateModel(composerModel(base, type));
        return *m_page;
    }

    ComposerEdit *field() const { return m_page->findChild<ComposerEdit *>(QStringLiteral("messageField")); }
    QList<QWidget *> chips() const
    {
        QList<QWidget *> shown;
        for (QWidget *chip : m_page->findChildren<QWidget *>(QStringLiteral("attachmentChip")))
            shown << chip;
        return shown;
    }
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // A drop of local files on the composer, as a file manager makes it.
    void drop(const QStringList &paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        QWidget *target = field()->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
    }
    QString shownNotification() const
    {
        for (Notification *n : m_page->window()->findChildren<Notification *>())
            if (n->isVisible())
                return n->message();
        return QString();
    }
    QString chat() const { return *m_page->state()->selectedChat()->id; }
    int storedPictures() const { return int(QDir(ImageStore::directory()).entryList(QDir::Files).size()); }

    TestProfile m_profile;
    TranslationController m_translations;
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
    QTemporaryDir m_files;
    std::unique_ptr<AIChatPage> m_page;
};

TEST_F(ComposerAttachmentsGuiTest, ADroppedFileAndAPastedPictureGoWithTheQuestionAndComeBackDescribed)
{
    open();
    drop({file(QStringLiteral("notes.md"), "# Plan\n```\ncode\n```\n")});
    QApplication::clipboard()->clear();
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), encodedPicture(640, 480, "png"));
    QApplication::clipboard()->setMimeData(mime);
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(chips().size(), 2);
    EXPECT_EQ(chips().at(0)->accessibleName(), QStringLiteral("File notes.md"));
    EXPECT_EQ(chips().at(1)->accessibleName(), QStringLiteral("Image pasted.png"));
    EXPECT_TRUE(field()->toPlainText().isEmpty()) << "a paste of a picture types nothing";
    QTRY_VERIFY(!m_page->attachments()->isPreparing());
    for (QToolButton *remove : m_page->findChildren<QToolButton *>(QStringLiteral("attachmentRemove")))
        EXPECT_TRUE(remove->accessibleName().startsWith(QStringLiteral("Remove ")))
            << remove->accessibleName().toStdString();
    auto *clip = m_page->findChild<QToolButton *>(QStringLiteral("attachButton"));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->accessibleName(), QStringLiteral("Attach files or images"));

    QTest::keyClicks(field(), QStringLiteral("Read these"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!m_page->state()->isBusy() && storedMessages(m_db, chat()).contains(QStringLiteral("640")),
                             15000);
    EXPECT_TRUE(chips().isEmpty());
    const QString stored = storedMessages(m_db, chat());
    EXPECT_TRUE(stored.contains(
        QStringLiteral(R"("content":"Read these\n\nnotes.md\n\n````\n# Plan\n```\ncode\n```\n````","images":[")")))
        << stored.toStdString();
    EXPECT_TRUE(stored.contains(QStringLiteral(R"({"role":"assistant","content":"1 image of 640 × 480")")))
        << stored.toStdString();

    // The sent question shows its picture, which opens in the viewer.
    auto *list = m_page->findChild<MessageListView *>(QStringLiteral("messageList"));
    ASSERT_EQ(list->count(), 2);
    ASSERT_EQ(list->message(0).images.size(), 1);
    QToolButton *thumbnail = nullptr;
    QTRY_VERIFY((thumbnail = m_page->findChild<QToolButton *>(QStringLiteral("messageThumbnail"))) != nullptr);
    EXPECT_EQ(thumbnail->accessibleName(), QStringLiteral("Attached image"));
    QTest::mouseClick(thumbnail, Qt::LeftButton);
    QTRY_VERIFY(m_page->window()->findChild<ImageViewer *>() != nullptr);
}

TEST_F(ComposerAttachmentsGuiTest, BadFilesAreRefusedWithWhyAndNothingIsSentOrStored)
{
    open();
    QByteArray corrupt = encodedPicture(64, 64, "jpeg");
    // The header stands, the scan data is noise: only decoding finds out.
    const qsizetype scan = corrupt.indexOf("\xff\xda");
    ASSERT_GT(scan, 0);
    corrupt.truncate(scan);
    corrupt += QByteArray("\xff\xda\x00\x02", 4) + QByteArray(300, '\x55');
    struct Case
    {
        QString name;
        QByteArray bytes;
        const char *reason;
    };
    QByteArray bomb = encodedPicture(8, 8, "png");
    // The IHDR's width and height say 100000 × 100000; nothing decodes it to find out otherwise.
    for (int at : {16, 20}) {
        bomb[at] = 0x00;
        bomb[at + 1] = 0x01;
        bomb[at + 2] = char(0x86);
        bomb[at + 3] = char(0xa0);
    }
    const std::vector<Case> cases{
        {QStringLiteral("empty.txt"), QByteArray(), "is empty"},
        {QStringLiteral("big.txt"), QByteArray(600 * 1024, 'x'), "larger than 512 KB"},
        {QStringLiteral("latin1.txt"), "na\xefve", "not UTF-8"},
        {QStringLiteral("tool.txt"), QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8), "binary data"},
        {QStringLiteral("bomb.png"), bomb, "too many pixels"},
        {QStringLiteral("broken.jpg"), corrupt, "not a readable"},
    };
    const int picturesBefore = storedPictures();
    for (const Case &c : cases) {
        drop({file(c.name, c.bytes)});
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->attachments()->isPreparing(), 10000);
        QTRY_VERIFY(shownNotification().contains(QString::fromUtf8(c.reason)))
            << c.name.toStdString() << ": " << shownNotification().toStdString();
        EXPECT_TRUE(shownNotification().contains(c.name)) << shownNotification().toStdString();
        EXPECT_TRUE(chips().isEmpty()) << c.name.toStdString();
    }
    EXPECT_EQ(storedPictures(), picturesBefore);
    // With nothing attached and nothing typed, Enter sends nothing (the send returns at once).
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(m_page->state()->isBusy());
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_TRUE(storedMessages(m_db, chat()).isEmpty() || storedMessages(m_db, chat()) == QStringLiteral("[]"));
}

TEST_F(ComposerAttachmentsGuiTest, AChipsRemoveButtonTakesItOutAndAPictureAsPixelsIsAttachedToo)
{
    open();
    drop({file(QStringLiteral("a.txt"), "alpha"), file(QStringLiteral("b.txt"), "beta")});
    ASSERT_EQ(chips().size(), 2);
    QTest::mouseClick(chips().at(0)->findChild<QToolButton *>(QStringLiteral("attachmentRemove")), Qt::LeftButton);
    QTRY_COMPARE(chips().size(), 1);
    EXPECT_EQ(chips().at(0)->findChild<QLabel *>(QStringLiteral("attachmentName"))->text(), QStringLiteral("b.txt"));

    // Pixels without encoded bytes (an image copied from another program).
    QImage pixels(3000, 1000, QImage::Format_ARGB32);
    pixels.fill(Qt::transparent);
    QApplication::clipboard()->setImage(pixels);
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(chips().size(), 2);
    QTRY_VERIFY(!m_page->attachments()->isPreparing());
    ASSERT_EQ(m_page->attachments()->imageNames().size(), 1);
    // Scaled to 2048 on its long side, kept as PNG for its transparency.
    const auto stored = ImageStore::read(m_page->attachments()->imageNames().first());
    ASSERT_TRUE(stored);
    EXPECT_EQ(QImage::fromData(*stored).size(), QSize(2048, 682));
    EXPECT_TRUE(m_page->attachments()->imageNames().first().endsWith(QStringLiteral(".png")));
}

TEST_F(ComposerAttachmentsGuiTest, AModelThatTakesNoPicturesRefusesBeforeAnythingIsSent)
{
    open(ModelType::cloudflare);
    drop({file(QStringLiteral("photo.jpg"), encodedPicture(320, 200, "jpeg"))});
    QTRY_VERIFY(!m_page->attachments()->isPreparing());
    field()->setFocus();
    QTest::keyClicks(field(), QStringLiteral("What is this?"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY(shownNotification().contains(QStringLiteral("Text Only does not take images")))
        << shownNotification().toStdString();
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_EQ(chips().size(), 1);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("What is this?"));
    EXPECT_TRUE(storedMessages(m_db, chat()).isEmpty() || storedMessages(m_db, chat()) == QStringLiteral("[]"));
}

TEST(ImagePreparerTest, PicturesAreScaledReencodedAndBoundedBeforeDecoding)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QSize size;
        const char *format;
    };
    const std::vector<Case> cases{
        {"small PNG", encodedPicture(640, 480, "png"), QSize(640, 480), "png"},
        {"wide JPEG", encodedPicture(4000, 1000, "jpeg"), QSize(2048, 512), "jpeg"},
        {"tall PNG", encodedPicture(100, 3000, "png"), QSize(68, 2048), "png"},
        // Passes the header check, so it must decode too: Qt's WebP plugin is a dependency.
        {"WebP", encodedPicture(300, 200, "webp"), QSize(300, 200), "png"},
    };
    for (const Case &c : cases) {
        const ImagePreparer::Result result = ImagePreparer::prepare(c.bytes);
        ASSERT_EQ(result.refusal, AttachmentRules::Refusal::None) << c.name;
        EXPECT_EQ(result.size, c.size) << c.name;
        EXPECT_EQ(result.format, QString::fromLatin1(c.format)) << c.name;
        EXPECT_EQ(QImage::fromData(result.encoded).size(), c.size) << c.name;
        EXPECT_LE(std::max(result.thumbnail.width(), result.thumbnail.height()), ImagePreparer::kThumbnailSide);
    }
}

TEST_F(ComposerAttachmentsGuiTest, ScreenshotsOfTheComposerWithAFileAndAPicture)
{
    ThemeController theme;
    ThemeController::registerInstance(&theme);
    QImage chart(900, 600, QImage::Format_RGB32);
    chart.fill(QColor(245, 245, 250));
    {
        QPainter painter(&chart);
        const QColor bars[] = {QColor(66, 133, 244), QColor(219, 68, 55), QColor(244, 180, 0), QColor(15, 157, 88)};
        for (int i = 0; i < 4; ++i)
            painter.fillRect(120 + i * 180, 520 - (i + 2) * 80, 120, (i + 2) * 80, bars[i]);
    }
    QByteArray chartBytes;
    {
        QBuffer buffer(&chartBytes);
        buffer.open(QIODevice::WriteOnly);
        chart.save(&buffer, "png");
    }
    const QString report = file(QStringLiteral("quarterly-report.md"), "# Q3\n\nRevenue grew 12 %.\n");
    const QString picture = file(QStringLiteral("sales-chart.png"), chartBytes);
    for (const bool dark : {false, true}) {
        theme.setDark(dark);
        m_page.reset();
        open();
        theme.applyStyleSheet(m_page.get());
        drop({report, picture});
        QTRY_VERIFY(!m_page->attachments()->isPreparing());
        ASSERT_EQ(chips().size(), 2);
        field()->setFocus();
        QTest::keyClicks(field(), QStringLiteral("Summarise the report and explain the chart"));
        QCoreApplication::processEvents();
        QWidget *composer = m_page->findChild<QWidget *>(QStringLiteral("composer"));
        ASSERT_NE(composer, nullptr);
        const QImage shot = composer->grab().toImage();
        // The picture's chip shows its thumbnail: the chart's blue bar is on it.
        QWidget *imageChip = chips().at(1);
        const QImage chip = imageChip->grab().toImage();
        bool blue = false;
        for (int y = 0; y < chip.height() && !blue; ++y)
            for (int x = 0; x < chip.width() && !blue; ++x)
                blue = chip.pixelColor(x, y).blue() > 200 && chip.pixelColor(x, y).red() < 120;
        EXPECT_TRUE(blue) << "dark " << dark;
        const QByteArray dir = qgetenv("VELMORA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + (dark ? QStringLiteral("/composer-attachments-dark.png")
                                                                      : QStringLiteral("/composer-attachments.png"))));
        }
    }
    m_page.reset();
    ThemeController::registerInstance(nullptr);
}
