/*
 * Checks Ed25519 signatures of update archives with libsodium, after one sodium_init per process.
 * publicKeyFrom turns the base64 key setting into 32 raw bytes or nothing. verify and verifyFile
 * both pass through verifyBytes, which refuses wrong-sized keys and signatures before calling
 * crypto_sign_verify_detached.
 */
#include "Platform/linux/UpdateSignature.h"

#include <QFile>

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sodiumReady()
{
    // The static runs sodium_init once. Results 0 and 1 both mean ready; only a negative result
    // leaves verification off.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool verifyBytes(const unsigned char* message, size_t length, const QByteArray& signature,
                 const QByteArray& publicKey)
{
    // Wrong sizes answer false before libsodium reads the buffers.
    if (!sodiumReady() || signature.size() != UpdateSignature::signatureBytes
        || publicKey.size() != UpdateSignature::publicKeyBytes)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), message,
                                       length, reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

} // namespace

std::optional<QByteArray> UpdateSignature::publicKeyFrom(const QString& base64)
{
    const QString text = base64.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1String("REPLACE")))
        return std::nullopt;
    // Any base64 error or a decoded length other than 32 bytes gives nothing.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != publicKeyBytes)
        return std::nullopt;
    return decoded.decoded;
}

bool UpdateSignature::verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    return verifyBytes(reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()), signature,
                       publicKey);
}

bool UpdateSignature::verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey)
{
    // O_NOFOLLOW makes a link as the last path component fail to open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // Mapping zero bytes fails, so an empty file is checked as an empty message.
    if (info.st_size == 0) {
        ::close(fd);
        return verifyBytes(nullptr, 0, signature, publicKey);
    }
    void* mapped = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    const bool good = verifyBytes(static_cast<const unsigned char*>(mapped), size_t(info.st_size), signature, publicKey);
    // The mapping is released whatever the verification answered.
    munmap(mapped, size_t(info.st_size));
    return good;
}
