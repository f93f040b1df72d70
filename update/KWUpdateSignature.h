#pragma once
// Publisher signatures of update executables. The signature travels inside
// the file, as a trailer after the executable image:
//
//   image bytes | Ed25519 signature (64 bytes) | "KWSIGN01" (8 bytes)
//
// The signature covers every byte before the trailer, so anything that
// changes the image afterwards (restamping its version block, say) voids it:
// restamp first, then sign.

#include <QByteArray>
#include <QString>

namespace kw::update {

inline constexpr char kSignatureMagic[8] = {'K', 'W', 'S', 'I', 'G', 'N', '0', '1'};
inline constexpr int kSignatureBytes = 64;
inline constexpr int kSignatureTrailerBytes = kSignatureBytes + 8;
inline constexpr int kPublicKeyBytes = 32;
inline constexpr int kSeedBytes = 32;

enum class SignatureCheck {
    Valid,
    NoKey,     // no usable public key was given
    Unsigned,  // the file carries no trailer
    Invalid,   // a trailer whose signature does not verify with the key
};

// Whether the bytes end in a signature trailer.
bool HasSignature(const QByteArray& file);
// The bytes without their trailer (unchanged when there is none).
QByteArray SignedImage(const QByteArray& file);

// The image (an existing trailer replaced) followed by a trailer signed with
// the key pair of the 32-byte seed.
QByteArray Sign(const QByteArray& file, const QByteArray& seed);
// Checks the trailer against a 32-byte public key.
SignatureCheck Verify(const QByteArray& file, const QByteArray& publicKey);

// A new random seed, and the public key of a seed.
QByteArray NewSeed();
QByteArray PublicKeyOfSeed(const QByteArray& seed);

// 64 hexadecimal digits to 32 bytes; empty for anything else.
QByteArray KeyFromHex(const QString& text);

// Where the key that decides came from.
enum class KeySource { Built, File, None };

struct PublisherKeyChoice {
    QByteArray key;  // 32 bytes, or empty when there is none
    KeySource source = KeySource::None;
};

// The publisher key that update executables are checked with. A build that
// carries a key of its own uses that key only (a malformed one counts as
// none, so nothing is accepted); the key of the settings file beside the
// program is honoured only by builds without one (development and test builds).
PublisherKeyChoice ChoosePublisherKey(const QString& builtHex, const QString& fileHex);

}  // namespace kw::update
