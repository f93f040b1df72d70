// Signs update executables with the publisher's Ed25519 key (libsodium).
//
//   kwsign genkey SEEDFILE           makes a new key: the 32-byte seed goes,
//                                    as 64 hexadecimal digits, into SEEDFILE
//                                    (created readable by its owner only,
//                                    never overwritten); prints the public key
//   kwsign pubkey SEEDFILE           prints the public key of a seed file
//   kwsign sign SEEDFILE EXECUTABLE  signs the file in place (a signature
//                                    already there is replaced)
//   kwsign verify PUBLICKEY EXECUTABLE
//                                    exit status 0 when the signature holds
//
// Restamp an executable's version block before signing it: the signature
// covers every byte of the image.
#include "update/KWUpdateSignature.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace kw::update;

int Fail(const QString& text) {
    std::fprintf(stderr, "kwsign: %s\n", qPrintable(text));
    return 1;
}

bool ReadSeed(const QString& file, QByteArray& seed, QString& error) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        error = file + ": " + f.errorString();
        return false;
    }
    seed = KeyFromHex(QString::fromLatin1(f.readAll()));
    if (seed.isEmpty()) {
        error = file + ": not a key file (64 hexadecimal digits)";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == "genkey" && argc == 3) {
        const QByteArray seed = NewSeed();
        const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return Fail(QStringLiteral("%1: cannot create it (it must not exist)").arg(argv[2]));
        const QByteArray text = seed.toHex() + '\n';
        const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
        if (::close(fd) != 0 || !ok) return Fail(QStringLiteral("%1: write failed").arg(argv[2]));
        std::printf("%s\n", PublicKeyOfSeed(seed).toHex().constData());
        return 0;
    }
    if (command == "pubkey" && argc == 3) {
        QByteArray seed;
        QString error;
        if (!ReadSeed(QString::fromLocal8Bit(argv[2]), seed, error)) return Fail(error);
        std::printf("%s\n", PublicKeyOfSeed(seed).toHex().constData());
        return 0;
    }
    if (command == "sign" && argc == 4) {
        QByteArray seed;
        QString error;
        if (!ReadSeed(QString::fromLocal8Bit(argv[2]), seed, error)) return Fail(error);
        const QString target = QString::fromLocal8Bit(argv[3]);
        QFile in(target);
        if (!in.open(QIODevice::ReadOnly)) return Fail(target + ": " + in.errorString());
        const QByteArray signedFile = Sign(in.readAll(), seed);
        in.close();
        QSaveFile out(target);  // keeps the file's permissions
        if (!out.open(QIODevice::WriteOnly) || out.write(signedFile) != signedFile.size() || !out.commit())
            return Fail(target + ": " + out.errorString());
        return 0;
    }
    if (command == "verify" && argc == 4) {
        const QByteArray key = KeyFromHex(QString::fromLocal8Bit(argv[2]));
        const QString target = QString::fromLocal8Bit(argv[3]);
        QFile in(target);
        if (!in.open(QIODevice::ReadOnly)) return Fail(target + ": " + in.errorString());
        switch (Verify(in.readAll(), key)) {
            case SignatureCheck::Valid: std::printf("%s: signature valid\n", argv[3]); return 0;
            case SignatureCheck::NoKey: return Fail("the public key must be 64 hexadecimal digits");
            case SignatureCheck::Unsigned: return Fail(target + ": not signed");
            case SignatureCheck::Invalid: return Fail(target + ": signature does not verify");
        }
        return 1;
    }
    std::fprintf(stderr,
                 "usage: kwsign genkey SEEDFILE | pubkey SEEDFILE | sign SEEDFILE EXECUTABLE |"
                 " verify PUBLICKEY EXECUTABLE\n");
    return 2;
}
