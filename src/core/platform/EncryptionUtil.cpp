/*
 * Enciphers and deciphers text stored as Base64 of a 16-byte IV followed by AES-256-CTR ciphertext
 * of PKCS#7-padded UTF-8. encryptAES draws a random IV and passes the text through encryptWith.
 * decryptAES undoes the Base64, then decryptWith splits off the IV, runs the same aesCtr keystream
 * and checks and strips the padding, and a strict UTF-8 decode follows. Both public entry points
 * rewrap any std::exception with an "Encryption failed: " or "Decryption failed: " prefix, and
 * both read the key through key() on each call.
 */
#include "core/platform/EncryptionUtil.h"

#include "BuildSettings.h"

// The block cipher alone: the high-level cipher interface loads OpenSSL's providers and
// configuration, 2.3 MB of memory at start-up to decipher a few kilobytes of model list.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/modes.h>
#include <openssl/rand.h>

#include <QStringDecoder>

#include <cstring>
#include <stdexcept>

namespace {

// The AES block size in bytes, which is also the IV length and the padding unit.
constexpr int kBlock = 16;
constexpr int kKeyLength = 32;

// Adapts AES_encrypt to the block-function signature that CRYPTO_ctr128_encrypt takes; `schedule`
// is the AES_KEY passed as a void pointer.
void encryptBlock(const unsigned char in[16], unsigned char out[16], const void *schedule)
{
    AES_encrypt(in, out, static_cast<const AES_KEY *>(schedule));
}

// Counter mode is a stream cipher, so enciphering and deciphering are the same operation.
QByteArray aesCtr(const QByteArray &key, const QByteArray &iv, const QByteArray &input)
{
    if (key.size() != kKeyLength)
        throw std::runtime_error("Invalid key length");
    if (iv.size() != kBlock)
        throw std::runtime_error("Invalid IV length");
    AES_KEY schedule;
    if (AES_set_encrypt_key(reinterpret_cast<const unsigned char *>(key.constData()), kKeyLength * 8, &schedule) != 0)
        throw std::runtime_error("Cannot initialise AES-256-CTR");
    // The counter starts as a copy of the IV. `used` = 0 means no keystream bytes have been taken
    // yet, so the first input byte starts a fresh block.
    unsigned char counter[kBlock];
    unsigned char keystream[kBlock];
    unsigned int used = 0;
    std::memcpy(counter, iv.constData(), kBlock);
    QByteArray out(input.size(), Qt::Uninitialized);
    // XORs each input byte with keystream made by enciphering the counter, and advances the
    // counter after each 16-byte block; the output is as long as the input.
    CRYPTO_ctr128_encrypt(reinterpret_cast<const unsigned char *>(input.constData()),
                          reinterpret_cast<unsigned char *>(out.data()), size_t(input.size()), &schedule, counter,
                          keystream, &used, encryptBlock);
    // Wipes the key schedule and the last keystream block so no key material is left on the stack.
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(keystream, sizeof keystream);
    return out;
}

} // namespace

QByteArray EncryptionUtil::key()
{
    // The first 32 characters of an ASCII text are its first 32 UTF-8 bytes.
    return QString::fromUtf8(BuildSettings::kEncryptionKey).left(kKeyLength).toUtf8();
}

QByteArray EncryptionUtil::encryptWith(const QByteArray &key, const QByteArray &iv, const QByteArray &plain)
{
    QByteArray padded = plain;
    // The pad is always 1 to 16 bytes. For example, 20 bytes give 20 % 16 = 4, so the pad is 12
    // and the result is 32 bytes. A 16-byte text gets a whole extra block of sixteen 16s.
    const int pad = kBlock - int(plain.size() % kBlock);
    padded.append(pad, char(pad));
    // The result is 16 bytes of IV plus the padded length.
    return iv + aesCtr(key, iv, padded);
}

QByteArray EncryptionUtil::decryptWith(const QByteArray &key, const QByteArray &ivAndCipher)
{
    if (ivAndCipher.size() < kBlock)
        throw std::runtime_error("Invalid encrypted data");
    const QByteArray iv = ivAndCipher.left(kBlock);
    QByteArray plain = aesCtr(key, iv, ivAndCipher.mid(kBlock));
    // Counter mode keeps the length, so a valid body is a positive multiple of 16.
    if (plain.isEmpty() || plain.size() % kBlock != 0)
        throw std::runtime_error("Invalid padding");
    // The last byte gives the pad length, and each of the last `pad` bytes must equal it.
    const int pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlock)
        throw std::runtime_error("Invalid padding");
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain.at(i)) != pad)
            throw std::runtime_error("Invalid padding");
    }
    plain.chop(pad);
    return plain;
}

QString EncryptionUtil::encryptAES(const QString &plainText)
{
    try {
        QByteArray iv(kBlock, Qt::Uninitialized);
        // RAND_bytes returns 1 only on success.
        if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), kBlock) != 1)
            throw std::runtime_error("Secure random generator failed");
        // Latin-1 is enough because Base64 output is ASCII.
        return QString::fromLatin1(encryptWith(key(), iv, plainText.toUtf8()).toBase64());
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Encryption failed: ") + e.what());
    }
}

QString EncryptionUtil::decryptAES(const QString &stored)
{
    try {
        // Trimming allows surrounding white space or newlines. AbortOnBase64DecodingErrors makes a
        // stray character a failure instead of skipping it.
        const auto decoded =
            QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::runtime_error("Invalid Base64 text");
        const QByteArray plain = decryptWith(key(), *decoded);
        // Checking hasError after the decode turns invalid UTF-8 into an error instead of quietly
        // accepting replacement characters.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(plain);
        if (utf8.hasError())
            throw std::runtime_error("Invalid UTF-8 text");
        return text;
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Decryption failed: ") + e.what());
    }
}
