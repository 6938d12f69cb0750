// What the composer takes from a file: text files as fenced blocks, pictures by their
// bytes and declared size, refusals that say why; and the image store behind them.
#include "ImageBytes.h"
#include "TestProfile.h"

#include "core/attachments/AttachmentRules.h"
#include "core/attachments/ComposerAttachments.h"
#include "core/attachments/ImageStore.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Refusal = AttachmentRules::Refusal;

namespace {

// Writes the bytes to a file of that name inside dir and returns its path. The QFile closes when
// it leaves scope, so later reads in the same test see every byte.
QString writeAttachmentFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

// Each case feeds raw bytes to checkText along with the refusal expected. The size bound is pinned
// from both sides: 512 * 1024 = 524288 bytes pass, and 600 * 1024 = 614400 are refused. Empty
// input gets its own refusal, Empty, while a single byte passes.
TEST(AttachmentRulesTest, TextFilesAreCheckedByTheirBytes)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        Refusal expected;
    };
    // "caf\xe9" is not UTF-8, "ok \xe4\xbd" stops two bytes into a three-byte character, and
    // "\xc0\xaf" is an overlong form. All three must give InvalidUtf8, a refusal kept apart from
    // Binary.
    const std::vector<Case> cases{
        {"plain", "int main() {}\n", Refusal::None},
        {"accents and emoji", "Grüße 😀", Refusal::None},
        {"exactly 512 KB", QByteArray(512 * 1024, 'a'), Refusal::None},
        {"one byte", "x", Refusal::None},
        {"empty", QByteArray(), Refusal::Empty},
        {"600 KB", QByteArray(600 * 1024, 'a'), Refusal::TextTooLarge},
        {"a NUL byte", QByteArray("abc\0def", 7), Refusal::Binary},
        {"renamed executable",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01\x00\x00\x00",
                    10),
         Refusal::Binary},
        {"invalid UTF-8", "caf\xe9 au lait", Refusal::InvalidUtf8},
        {"UTF-8 cut in a character", "ok \xe4\xbd", Refusal::InvalidUtf8},
        {"overlong encoding", "\xc0\xaf", Refusal::InvalidUtf8},
    };
    // The case name is streamed into the failure message, so a mismatch says which input failed.
    for (const Case &c : cases)
        EXPECT_EQ(AttachmentRules::checkText(c.bytes), c.expected) << c.name;
}

// 4096 x 4096 = 16777216 pixels pass, while 4097 x 4096 = 16781312 are refused. So the pixel bound
// lies between those two, and a 100000 x 100000 header is refused on its stated size alone.
TEST(AttachmentRulesTest, PicturesAreJudgedByTheirHeaderBeforeAnyDecoding)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        Refusal expected;
        const char *format;
        QSize size;
    };
    // The last case appends 20 * 1024 * 1024 = 20971520 zero bytes to a valid 10 x 10 PNG. Its
    // header is fine, so the refusal comes from the byte count alone.
    const std::vector<Case> cases{
        {"PNG", ImageBytes::png(640, 480), Refusal::None, "png", QSize(640, 480)},
        {"JPEG", ImageBytes::jpeg(1024, 768), Refusal::None, "jpeg", QSize(1024, 768)},
        {"GIF", ImageBytes::gif(32, 16), Refusal::None, "gif", QSize(32, 16)},
        {"WebP", ImageBytes::webp(300, 200), Refusal::None, "webp", QSize(300, 200)},
        {"at the pixel bound", ImageBytes::png(4096, 4096), Refusal::None, "png", QSize(4096, 4096)},
        {"PNG bomb", ImageBytes::png(100000, 100000), Refusal::ImageTooManyPixels, "", {}},
        {"one pixel too many", ImageBytes::png(4097, 4096), Refusal::ImageTooManyPixels, "", {}},
        {"PNG cut in its header", ImageBytes::png(64, 64).left(20), Refusal::ImageDamaged, "", {}},
        {"zero width", ImageBytes::png(0, 10), Refusal::ImageDamaged, "", {}},
        {"JPEG without a frame header", ImageBytes::jpeg(10, 10).left(20) + "\xff\xd9", Refusal::ImageDamaged, "", {}},
        {"larger than 20 MB",
         ImageBytes::png(10, 10) + QByteArray(20 * 1024 * 1024, '\0'),
         Refusal::ImageTooLarge,
         "",
         {}},
    };
    // Format and size are compared only for accepted cases; for refused ones the header's content
    // is not checked.
    for (const Case &c : cases) {
        AttachmentRules::ImageHeader header;
        EXPECT_EQ(AttachmentRules::checkImage(c.bytes, &header), c.expected) << c.name;
        if (c.expected == Refusal::None) {
            EXPECT_EQ(header.format, QString::fromLatin1(c.format)) << c.name;
            EXPECT_EQ(header.size, c.size) << c.name;
        }
    }
    // Bytes that match no picture header give an empty format.
    EXPECT_TRUE(AttachmentRules::imageFormatOf("just text").isEmpty());
}

// The block is the name, a blank line, then the content between fences of at least three
// backticks. Each fence is one longer than the longest run inside: three backticks in the content
// give four, five give six.
TEST(AttachmentRulesTest, TheFenceIsLongerThanAnyBacktickRunAndHeadedByTheFileName)
{
    EXPECT_EQ(AttachmentRules::fencedBlock(QStringLiteral("main.c"), QStringLiteral("int x;\n")),
              QStringLiteral("main.c\n\n```\nint x;\n```"));
    EXPECT_EQ(AttachmentRules::fencedBlock(QStringLiteral("README.md"), QStringLiteral("a\n```sh\nls\n```")),
              QStringLiteral("README.md\n\n````\na\n```sh\nls\n```\n````"));
    EXPECT_EQ(AttachmentRules::fencedBlock(QStringLiteral("x.txt"), QStringLiteral("`````")),
              QStringLiteral("x.txt\n\n``````\n`````\n``````"));
    // A name is shown, never followed: its last part, one line, no backticks.
    EXPECT_EQ(AttachmentRules::displayName(QStringLiteral("../../etc/passwd")), QStringLiteral("passwd"));
    // Line breaks and backticks are dropped, not replaced, so "a\nb`c.txt" becomes "abc.txt" and
    // stays on the one header line above the fence.
    EXPECT_EQ(AttachmentRules::displayName(QStringLiteral("a\nb`c.txt")), QStringLiteral("abc.txt"));
    // Backslashes also separate parts, so this path yields "x.txt".
    EXPECT_EQ(AttachmentRules::displayName(QStringLiteral("..\\..\\x.txt")), QStringLiteral("x.txt"));
}

// English is set and the translator registered so refusal messages can be matched by English
// words. The scope guard unregisters it at the end, because the registered object is a local that
// dies with the test.
TEST(ComposerAttachmentsTest, EachBadFileIsRefusedWithItsReasonAndNothingIsAttached)
{
    TestProfile profile;
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);
    const auto unregister = qScopeGuard([] { TranslationController::registerInstance(nullptr); });
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *reason; // a word of the English sentence
    };
    // Each reason is a fragment of the expected message: the text size limit, "4096" for too many
    // pixels, and the list of accepted formats for a picture cut after 12 bytes.
    const std::vector<Case> cases{
        {"empty.txt", QByteArray(), "empty"},
        {"big.txt", QByteArray(600 * 1024, 'a'), "512 KB"},
        {"latin1.txt", "caf\xe9", "UTF-8"},
        {"program.txt",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01\x00\x00\x00",
                    10),
         "binary"},
        {"bomb.png", ImageBytes::png(100000, 100000), "4096"},
        {"cut.jpg", ImageBytes::jpeg(10, 10).left(12), "PNG, JPEG"},
    };
    ComposerAttachments attachments;
    QSignalSpy refused(&attachments, &ComposerAttachments::refused);
    QSignalSpy toPrepare(&attachments, &ComposerAttachments::imageToPrepare);
    // The spy is cleared per case, so exactly one refused signal is counted for each file. Its
    // message must carry both the file name and the reason.
    for (const Case &c : cases) {
        refused.clear();
        const QString path = writeAttachmentFile(dir, QString::fromLatin1(c.name), c.bytes);
        EXPECT_NE(attachments.addFile(path), Refusal::None) << c.name;
        ASSERT_EQ(refused.size(), 1) << c.name;
        const QString message = refused.first().first().toString();
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.name))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason))) << c.name << ": " << message.toStdString();
    }
    // No refused file is attached or sent for image preparation, the oversized PNG included.
    EXPECT_TRUE(attachments.isEmpty());
    EXPECT_EQ(toPrepare.size(), 0);
    // A missing path and a directory both give Unreadable. With nothing attached, messageText
    // returns the typed text unchanged.
    EXPECT_EQ(attachments.addFile(dir.filePath(QStringLiteral("missing.txt"))), Refusal::Unreadable);
    EXPECT_EQ(attachments.addFile(dir.path()), Refusal::Unreadable);
    EXPECT_EQ(attachments.messageText(QStringLiteral("typed")), QStringLiteral("typed"));
}

// A picture goes out through imageToPrepare with an id and its bytes. It gets a stored name only
// when imagePrepared answers that id; until then isPreparing is true and imageNames is empty.
TEST(ComposerAttachmentsTest, TextFilesGoAfterTheTypedTextAndPicturesAreStoredUnderTheirHash)
{
    TestProfile profile;
    QTemporaryDir dir;
    ComposerAttachments attachments;
    QSignalSpy toPrepare(&attachments, &ComposerAttachments::imageToPrepare);
    ASSERT_EQ(attachments.addFile(writeAttachmentFile(dir, QStringLiteral("a.py"), "print(1)\n")), Refusal::None);
    // Bytes decide, not the name: a picture named .txt is a picture.
    const QByteArray picture = ImageBytes::png(640, 480);
    ASSERT_EQ(attachments.addFile(writeAttachmentFile(dir, QStringLiteral("photo.txt"), picture)), Refusal::None);
    ASSERT_EQ(attachments.addFile(writeAttachmentFile(dir, QStringLiteral("b.md"), "# B")), Refusal::None);

    // Only the picture emits imageToPrepare, although it is named .txt. Argument 0 is the id and
    // argument 1 the bytes.
    ASSERT_EQ(toPrepare.size(), 1);
    EXPECT_EQ(toPrepare.first().at(1).toByteArray(), picture);
    EXPECT_TRUE(attachments.isPreparing());
    EXPECT_TRUE(attachments.imageNames().isEmpty());
    const int id = toPrepare.first().at(0).toInt();
    attachments.imagePrepared(id, picture, QStringLiteral("png"), QSize(640, 480));
    EXPECT_FALSE(attachments.isPreparing());

    // Text blocks follow the typed text in the order they were added, separated by blank lines.
    // The picture added between them adds nothing to the text.
    EXPECT_EQ(attachments.messageText(QStringLiteral("Look:")),
              QStringLiteral("Look:\n\na.py\n\n```\nprint(1)\n```\n\nb.md\n\n```\n# B\n```"));
    const QStringList names = attachments.imageNames();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(ImageStore::isValidName(names.first())) << names.first().toStdString();
    const QFileInfo stored(ImageStore::pathOf(names.first()));
    // The stored file sits directly in the store's directory, with owner read and write
    // permissions only.
    EXPECT_EQ(stored.absolutePath(), QFileInfo(ImageStore::directory()).absoluteFilePath());
    EXPECT_EQ(stored.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(ImageStore::read(names.first()), picture);

    // A name is a label only: a picture called "../../escape.png" lands under its hash.
    attachments.clear();
    // addBytes takes a label with no file behind it, and the shown name keeps only the label's
    // last part.
    ASSERT_EQ(attachments.addBytes(QStringLiteral("../../escape.png"), ImageBytes::png(5, 5)), Refusal::None);
    EXPECT_EQ(attachments.items().first().displayName, QStringLiteral("escape.png"));
    attachments.imagePrepared(toPrepare.last().at(0).toInt(), ImageBytes::png(5, 5), QStringLiteral("png"),
                              QSize(5, 5));
    ASSERT_EQ(attachments.imageNames().size(), 1);
    EXPECT_TRUE(ImageStore::isValidName(attachments.imageNames().first()));
    // Neither the label's path nor its last part exists in the store, since the stored name comes
    // from the content hash.
    EXPECT_FALSE(QFileInfo::exists(QDir(ImageStore::directory()).filePath(QStringLiteral("../../escape.png"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(ImageStore::directory()).filePath(QStringLiteral("escape.png"))));

    // A chip removed while its picture was prepared leaves nothing behind.
    attachments.clear();
    ASSERT_EQ(attachments.addBytes(QStringLiteral("pasted.png"), ImageBytes::gif(4, 4)), Refusal::None);
    const int late = toPrepare.last().at(0).toInt();
    // The id is removed before imagePrepared answers it, so the late answer is dropped. Nothing is
    // attached, and no file named by the SHA-256 hex of the bytes plus ".gif" is written.
    attachments.remove(late);
    attachments.imagePrepared(late, ImageBytes::gif(4, 4), QStringLiteral("gif"), QSize(4, 4));
    EXPECT_TRUE(attachments.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(
        QDir(ImageStore::directory())
            .filePath(QString::fromLatin1(
                          QCryptographicHash::hash(ImageBytes::gif(4, 4), QCryptographicHash::Sha256).toHex()) +
                      QStringLiteral(".gif"))));
}

TEST(ImageStoreTest, OnlyHashShapedNamesReachTheFolder)
{
    // Only 64 lowercase characters followed by .png, .jpg, .webp or .gif are accepted. Upper case,
    // 63 characters, .exe, any added path part, a trailing newline and the empty string are all
    // refused. pathOf is empty exactly for the refused names.
    const QString hash(64, QLatin1Char('a'));
    struct Case
    {
        QString name;
        bool valid;
    };
    const std::vector<Case> cases{
        {hash + QStringLiteral(".png"), true},           {hash + QStringLiteral(".jpg"), true},
        {hash + QStringLiteral(".webp"), true},          {hash + QStringLiteral(".gif"), true},
        {hash + QStringLiteral(".exe"), false},          {hash.toUpper() + QStringLiteral(".png"), false},
        {hash.left(63) + QStringLiteral(".png"), false}, {QStringLiteral("../") + hash + QStringLiteral(".png"), false},
        {QStringLiteral("/etc/passwd"), false},          {hash + QStringLiteral(".png/../../x"), false},
        {hash + QStringLiteral(".png\n"), false},        {QString(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ImageStore::isValidName(c.name), c.valid) << c.name.toStdString();
        EXPECT_EQ(ImageStore::pathOf(c.name).isEmpty(), !c.valid) << c.name.toStdString();
    }
    EXPECT_EQ(ImageStore::mediaTypeOf(hash + QStringLiteral(".jpg")), QStringLiteral("image/jpeg"));
    // namesOf keeps only valid string entries and drops repeats. Of four entries, the path and the
    // number 42 go, and the repeated name appears once.
    EXPECT_EQ(ImageStore::namesOf(QVariantList{hash + QStringLiteral(".png"), QStringLiteral("../x.png"), 42,
                                               hash + QStringLiteral(".png")}),
              QStringList{hash + QStringLiteral(".png")});
}

TEST(ImageStoreTest, ALinkInTheFolderIsNotReadAndUnusedPicturesAreRemoved)
{
    TestProfile profile;
    QTemporaryDir outside;
    const QString secret = writeAttachmentFile(outside, QStringLiteral("secret.png"), ImageBytes::png(1, 1));
    const auto kept = ImageStore::store(ImageBytes::png(2, 2), QStringLiteral("png"));
    const auto dropped = ImageStore::store(ImageBytes::png(3, 3), QStringLiteral("png"));
    ASSERT_TRUE(kept && dropped);
    // Storing the same bytes again returns the same name, since the name comes from the content.
    EXPECT_EQ(ImageStore::store(ImageBytes::png(2, 2), QStringLiteral("png")), kept);

    const QString linkName = QString(64, QLatin1Char('b')) + QStringLiteral(".png");
    ASSERT_TRUE(QFile::link(secret, QDir(ImageStore::directory()).filePath(linkName)));
    // A link with a valid name that points outside the store is not read.
    EXPECT_FALSE(ImageStore::read(linkName));

    // removeUnused deletes the valid names the predicate does not report as in use. It returns 1:
    // kept is in use, "../secret.png" is skipped as invalid, and the outside file stays in place.
    EXPECT_EQ(ImageStore::removeUnused({*kept, *dropped, QStringLiteral("../secret.png")},
                                       [&](const QString &name) { return name == *kept; }),
              1);
    EXPECT_TRUE(ImageStore::read(*kept));
    EXPECT_FALSE(ImageStore::read(*dropped));
    EXPECT_TRUE(QFileInfo::exists(secret));
}

TEST(ImageStoreTest, WhatLiesAtThePicturesNameIsReplacedUnlessItHoldsThoseBytes)
{
    TestProfile profile;
    QTemporaryDir outside;
    const QByteArray picture = ImageBytes::png(4, 4);
    // The expected name is the SHA-256 hex of the bytes plus the format's extension, so the test
    // can plant things at that path before storing.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex()) +
                         QStringLiteral(".png");
    ASSERT_TRUE(QDir().mkpath(ImageStore::directory()));
    const QString path = QDir(ImageStore::directory()).filePath(name);

    // A link planted at the name: the picture is stored, and the link's target is untouched.
    const QString target = writeAttachmentFile(outside, QStringLiteral("victim.txt"), QByteArray("keep me"));
    ASSERT_TRUE(QFile::link(target, path));
    // The planted link is replaced by a regular file holding the picture, and the link's target
    // keeps its content. The new file is not readable by group or others.
    EXPECT_EQ(ImageStore::store(picture, QStringLiteral("png")), name);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(ImageStore::read(name), picture);
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther));

    // A file of the same size with other bytes is not taken for the picture.
    QByteArray forged = picture;
    // XOR with 0x55 changes the last byte but keeps the size, so store must compare the bytes
    // before reusing what lies at the name.
    forged[forged.size() - 1] = char(forged.back() ^ 0x55);
    ASSERT_TRUE(QFile::remove(path));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(forged);
    }
    EXPECT_EQ(ImageStore::store(picture, QStringLiteral("png")), name);
    EXPECT_EQ(ImageStore::read(name), picture);
}
