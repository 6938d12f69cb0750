#include "core/platform/EncryptionUtil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

QByteArray runOpenssl(const QStringList &args, const QByteArray &input)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForStarted())
        return {};
    openssl.write(input);
    openssl.closeWriteChannel();
    openssl.waitForFinished();
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}

} // namespace

// Made with the OpenSSL command line: `openssl enc -aes-256-ctr -K <hex key> -iv <hex iv>`
// over the PKCS#7-padded text, then Base64 of IV + ciphertext. The IV ends in 0xff, so the
// counter carries into the next byte, checking the big-endian increment.
TEST(EncryptionUtil, DecipherAValueMadeByTheOpensslCommandLine)
{
    const QByteArray key("Independent-test-key-0123456789A");
    const QByteArray stored =
        QByteArray::fromBase64("AAECAwQFBgcICQoLDA0O/z0tq0VwEXyObxh5Sl7a6ZeHPyquDj0P0ZLso4uYo+z6");
    EXPECT_EQ(QString::fromUtf8(EncryptionUtil::decryptWith(key, stored)), QStringLiteral("Grüße, 模型 list"));

    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0eff");
    EXPECT_EQ(EncryptionUtil::encryptWith(key, iv, QStringLiteral("Grüße, 模型 list").toUtf8()), stored);
}

// The reverse, live: our stored form, deciphered by the OpenSSL command line with the
// build's key, yields the padded UTF-8 text.
TEST(EncryptionUtil, OpensslCommandLineDeciphersOurStoredForm)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "openssl command line not installed";
    for (const QString &text : {QStringLiteral("[{\"id\":\"a\"}]"), QStringLiteral("0123456789abcdef"), QString()}) {
        const QByteArray raw = QByteArray::fromBase64(EncryptionUtil::encryptAES(text).toLatin1());
        ASSERT_GE(raw.size(), 32);
        const QByteArray iv = raw.left(16);
        const QByteArray cipher = raw.mid(16);
        const QByteArray plain =
            runOpenssl({QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ctr"),
                        QStringLiteral("-K"), QString::fromLatin1(EncryptionUtil::key().toHex()), QStringLiteral("-iv"),
                        QString::fromLatin1(iv.toHex())},
                       cipher);
        const QByteArray utf8 = text.toUtf8();
        const int pad = 16 - int(utf8.size() % 16);
        EXPECT_EQ(plain, utf8 + QByteArray(pad, char(pad))) << text.toStdString();
        EXPECT_EQ(cipher.size(), utf8.size() + pad);
    }
}

TEST(EncryptionUtil, FreshIvPerEncryptionAndRoundTrip)
{
    const QString text = QStringLiteral("[{\"id\":\"Claude Sonnet 5\",\"note\":\"模型 ✓\"}]");
    const QString first = EncryptionUtil::encryptAES(text);
    const QString second = EncryptionUtil::encryptAES(text);
    EXPECT_NE(first, second);
    EXPECT_NE(QByteArray::fromBase64(first.toLatin1()).left(16), QByteArray::fromBase64(second.toLatin1()).left(16));
    EXPECT_EQ(EncryptionUtil::decryptAES(first), text);
    EXPECT_EQ(EncryptionUtil::decryptAES(second), text);
    EXPECT_EQ(EncryptionUtil::decryptAES(EncryptionUtil::encryptAES(QString())), QString());
}

TEST(EncryptionUtil, DecryptionFailuresCarryTheirPrefix)
{
    const QByteArray validRaw = QByteArray::fromBase64(EncryptionUtil::encryptAES(QStringLiteral("hello")).toLatin1());
    QByteArray badPadding = validRaw;
    badPadding[badPadding.size() - 1] = char(badPadding.at(badPadding.size() - 1) ^ 0x7f);
    const struct
    {
        QString stored;
        QString message;
    } cases[] = {
        {QString::fromLatin1(QByteArray(15, 'x').toBase64()),
         QStringLiteral("Decryption failed: Invalid encrypted data")},
        {QString(), QStringLiteral("Decryption failed: Invalid encrypted data")},
        {QStringLiteral("not base64 at all!"), QStringLiteral("Decryption failed: ")},
        {QString::fromLatin1(validRaw.left(16).toBase64()), QStringLiteral("Decryption failed: ")},
        {QString::fromLatin1(validRaw.left(24).toBase64()), QStringLiteral("Decryption failed: ")},
        {QString::fromLatin1(badPadding.toBase64()), QStringLiteral("Decryption failed: ")},
    };
    for (const auto &c : cases) {
        const QString error = errorOf([&] { EncryptionUtil::decryptAES(c.stored); });
        EXPECT_TRUE(error.startsWith(c.message)) << c.stored.toStdString() << " -> " << error.toStdString();
    }
}
