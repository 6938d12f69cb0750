#pragma once

#include <QByteArray>
#include <QString>

// Enciphers the stored model lists: AES-256 in counter mode (IV = initial big-endian
// counter block) over PKCS#7-padded UTF-8, stored as Base64 of IV followed by ciphertext.
// The key is the first 32 characters of a build setting.
class EncryptionUtil
{
public:
    // Throws std::runtime_error "Encryption failed: ..." on failure.
    static QString encryptAES(const QString &plainText);
    // Throws std::runtime_error "Decryption failed: ..." on any failure, including input
    // shorter than one IV and a padding or UTF-8 error.
    static QString decryptAES(const QString &stored);

    // The same with an explicit 32-byte key and (for encryption) IV; used by the two above
    // and by tests that check the format against an independent implementation.
    static QByteArray encryptWith(const QByteArray &key, const QByteArray &iv, const QByteArray &plain);
    static QByteArray decryptWith(const QByteArray &key, const QByteArray &ivAndCipher);

    static QByteArray key();
};
