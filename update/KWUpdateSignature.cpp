/*
 * Signs update executables and checks them with libsodium's detached Ed25519 signatures, kept in a
 * trailer at the end of the file's bytes. Signing strips an old trailer, signs what is left and
 * appends signature and marker; checking finds the marker, splits the bytes at the same place and
 * verifies the first part. The key for checking comes as hexadecimal text through
 * ChoosePublisherKey. Nothing is kept between calls.
 */
#include "update/KWUpdateSignature.h"

#include <sodium.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace kw::update {
namespace {

// Repeated calls are fine, as sodium_init returns 1 once the library is ready and only a negative
// value means failure.
void Init() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

bool HasSignature(const QByteArray& file) {
    // The size test comes first, so the marker is never read from before the start of a short
    // file.
    return file.size() >= kSignatureTrailerBytes &&
           std::memcmp(file.constData() + file.size() - sizeof kSignatureMagic, kSignatureMagic,
                       sizeof kSignatureMagic) == 0;
}

QByteArray SignedImage(const QByteArray& file) {
    return HasSignature(file) ? file.left(file.size() - kSignatureTrailerBytes) : file;
}

QByteArray Sign(const QByteArray& file, const QByteArray& seed) {
    Init();
    if (seed.size() != kSeedBytes) throw std::invalid_argument("the signing seed must have 32 bytes");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.constData()));
    // Dropping an existing trailer first keeps signatures from piling up when a file is signed
    // again.
    QByteArray out = SignedImage(file);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(out.constData()),
                         static_cast<unsigned long long>(out.size()), sk);
    // Wipes the secret key from the stack as soon as it has been used.
    sodium_memzero(sk, sizeof sk);
    out.append(reinterpret_cast<const char*>(sig), sizeof sig);
    out.append(kSignatureMagic, sizeof kSignatureMagic);
    return out;
}

SignatureCheck Verify(const QByteArray& file, const QByteArray& publicKey) {
    Init();
    // The key is judged before the file, so an unsigned file checked without a usable key yields
    // NoKey, not Unsigned.
    if (publicKey.size() != kPublicKeyBytes) return SignatureCheck::NoKey;
    if (!HasSignature(file)) return SignatureCheck::Unsigned;
    // For a file of 1072 bytes the image is the first 1000, the signature starts at offset 1000
    // and the marker at 1064.
    const qsizetype imageSize = file.size() - kSignatureTrailerBytes;
    const auto* sig = reinterpret_cast<const unsigned char*>(file.constData() + imageSize);
    const int rc = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(file.constData()),
                                               static_cast<unsigned long long>(imageSize),
                                               reinterpret_cast<const unsigned char*>(publicKey.constData()));
    return rc == 0 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

QByteArray NewSeed() {
    Init();
    QByteArray seed(kSeedBytes, '\0');
    randombytes_buf(seed.data(), static_cast<size_t>(seed.size()));
    return seed;
}

// The key pair follows from the seed alone, so this key matches whatever Sign produces with the
// same seed.
QByteArray PublicKeyOfSeed(const QByteArray& seed) {
    Init();
    if (seed.size() != kSeedBytes) throw std::invalid_argument("the signing seed must have 32 bytes");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.constData()));
    sodium_memzero(sk, sizeof sk);
    return QByteArray(reinterpret_cast<const char*>(pk), sizeof pk);
}

QByteArray KeyFromHex(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() != 2 * kPublicKeyBytes) return {};
    // Checked digit by digit because QByteArray::fromHex skips characters it does not know instead
    // of failing.
    for (const QChar c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127) return {};
    return QByteArray::fromHex(t.toLatin1());
}

PublisherKeyChoice ChoosePublisherKey(const QString& builtHex, const QString& fileHex) {
    // A built-in text of blanks only counts as absent and lets the file's key decide.
    if (!builtHex.trimmed().isEmpty()) {
        const QByteArray key = KeyFromHex(builtHex);
        return {key, key.isEmpty() ? KeySource::None : KeySource::Built};
    }
    const QByteArray key = KeyFromHex(fileHex);
    return {key, key.isEmpty() ? KeySource::None : KeySource::File};
}

}  // namespace kw::update
