/*
 * Produces PKCE values: random tokens built from 32 system-random bytes, S256 challenges from a
 * verifier, and the unpadded base64url encoding they share.
 */
#include "Pelmor_Voice/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

QString Pkce::randomURLSafeToken()
{
    // QRandomGenerator::system() draws from the kernel's CSPRNG (getrandom), never a seeded PRNG.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Eight 32-bit words give 32 bytes, which encode to 43 characters without padding.
    return base64URL(QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)));
}

QString Pkce::challenge(const QString& verifier)
{
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString Pkce::base64URL(const QByteArray& bytes)
{
    // Base64url output is plain ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
