/*
 * Turns one record field into an encrypted blob and back. sealValue checks the key, flattens the
 * value to a kind byte plus payload, and encrypts that under a new nonce; openValue works in
 * reverse and decodes only once the tag has matched. No state outlives a call, and the failures
 * detected here leave as a CloudError through fail.
 */
#include "FieldCipher.h"

#include "PlatformCloud/CloudError.h"
#include "PlatformCloud/KeySource.h"

#include <QtEndian>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Platform::Cloud::detail {

namespace {

constexpr int nonceSize = 12;
constexpr int tagSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

[[noreturn]] void fail(const char* what)
{
    throw CloudError(CloudErrorCode::internalError, QString::fromLatin1(what));
}

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

QByteArray encodePlain(const RecordValue& value)
{
    QByteArray out;
    // The kind byte leads and is encrypted with the payload, so even an empty string gives one
    // byte, and an integer gives 1 + 8 = 9.
    out.append(static_cast<char>(kindOf(value)));
    if (const auto* text = std::get_if<QString>(&value)) {
        out.append(text->toUtf8());
    } else if (const auto* number = std::get_if<qint64>(&value)) {
        char buffer[8];
        qToBigEndian(*number, buffer);
        out.append(buffer, 8);
    } else {
        // The double's bit pattern is stored, not a printed number, so the seconds come back
        // exactly; big-endian order keeps the bytes independent of the machine.
        const double seconds = std::get<Platform::Date>(value).secondsSince1970();
        quint64 bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        char buffer[8];
        qToBigEndian(bits, buffer);
        out.append(buffer, 8);
    }
    return out;
}

RecordValue decodePlain(const QByteArray& plain)
{
    if (plain.isEmpty())
        fail("an encrypted value is empty");
    const QByteArray payload = plain.mid(1);
    switch (static_cast<ValueKind>(plain.at(0))) {
    case ValueKind::string:
        return QString::fromUtf8(payload);
    case ValueKind::integer:
        // A break leaves the switch for the fail below, so a wrong payload length and an unknown
        // kind byte end alike.
        if (payload.size() != 8)
            break;
        return qFromBigEndian<qint64>(payload.constData());
    case ValueKind::date: {
        if (payload.size() != 8)
            break;
        const quint64 bits = qFromBigEndian<quint64>(payload.constData());
        double seconds = 0;
        std::memcpy(&seconds, &bits, sizeof seconds);
        return Platform::Date(seconds);
    }
    }
    fail("an encrypted value has an unknown form");
}

void checkKey(const QByteArray& key)
{
    // OpenSSL takes the key as a bare pointer and reads 32 bytes for AES-256, so a shorter array
    // would be read past its end.
    if (key.size() != KeySource::keySize)
        fail("the field key does not have 32 bytes");
}

} // namespace

ValueKind kindOf(const RecordValue& value)
{
    if (std::holds_alternative<QString>(value))
        return ValueKind::string;
    if (std::holds_alternative<qint64>(value))
        return ValueKind::integer;
    return ValueKind::date;
}

QByteArray sealValue(const QByteArray& key, const RecordValue& value, const QByteArray& associatedData)
{
    checkKey(key);
    const QByteArray plain = encodePlain(value);
    // GCM adds no padding, so the 9-byte form of an integer seals to 12 + 9 + 16 = 37 bytes.
    QByteArray sealed(nonceSize + plain.size() + tagSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    if (RAND_bytes(out, nonceSize) != 1)
        fail("the random generator gave no nonce");

    const CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: cipher, nonce length, key and nonce, associated data (null output), then
    // the plain text; the tag can be fetched only after the final call. The chain stops at the
    // first step that fails.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), out) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                             static_cast<int>(associatedData.size()))
               != 1
        || EVP_EncryptUpdate(context.get(), out + nonceSize, &length, bytes(plain), static_cast<int>(plain.size()))
               != 1
        || EVP_EncryptFinal_ex(context.get(), out + nonceSize + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, out + nonceSize + plain.size()) != 1)
        fail("a value could not be encrypted");
    return sealed;
}

RecordValue openValue(const QByteArray& key, const QByteArray& sealed, const QByteArray& associatedData)
{
    checkKey(key);
    // Exactly 28 bytes pass here with a cipherSize of 0; if the tag matches, decodePlain still
    // refuses the empty plain text.
    if (sealed.size() < nonceSize + tagSize)
        fail("an encrypted value is too short");
    const auto* in = bytes(sealed);
    const int cipherSize = static_cast<int>(sealed.size()) - nonceSize - tagSize;
    QByteArray plain(cipherSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    QByteArray tag = sealed.right(tagSize);

    const CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The update writes unverified bytes into plain; only the final call compares the tag, so it
    // must come after SET_TAG and before decodePlain.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), in) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                             static_cast<int>(associatedData.size()))
               != 1
        || EVP_DecryptUpdate(context.get(), out, &length, in + nonceSize, cipherSize) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), out + length, &length) != 1)
        fail("an encrypted value failed its integrity check");
    return decodePlain(plain);
}

} // namespace Platform::Cloud::detail
