#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Ed25519 signatures of update archives, checked with libsodium.
//
// The public key is a build setting (32 bytes, base64). A missing key, a placeholder
// beginning with "REPLACE", text that is not base64 or a key of the wrong length leaves
// updates off: nothing is ever accepted without a key.
class UpdateSignature {
public:
    UpdateSignature() = delete;

    static constexpr int publicKeyBytes = 32;
    static constexpr int signatureBytes = 64;

    // The raw key, or nothing when updates stay off.
    static std::optional<QByteArray> publicKeyFrom(const QString& base64);

    // Whether `signature` signs the whole file at `path` under `publicKey`. The file is
    // mapped, not read into memory; a missing or unreadable file answers false.
    static bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey);
    static bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);
};
