// The hand-over list: its lines, decoded line by line, and why a line names
// no file that can be sent.
#include "app/ListaDeEnvio.h"

#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <unistd.h>

namespace fs = kw::platform::fs;

namespace {

// Splits text at CR LF, LF or CR; the empty lines are left out.
template <typename Text>
QList<Text> Linhas(const Text& texto) {
    QList<Text> linhas;
    qsizetype inicio = 0;
    for (qsizetype i = 0; i <= texto.size(); ++i) {
        if (i < texto.size() && texto[i] != '\r' && texto[i] != '\n') continue;
        if (i > inicio) linhas << texto.mid(inicio, i - inicio);
        if (i + 1 < texto.size() && texto[i] == '\r' && texto[i + 1] == '\n') ++i;
        inicio = i + 1;
    }
    return linhas;
}

// A byte-order mark selects UTF-8 or UTF-16 (little or big endian) for the
// whole text; without one each line's bytes are the path as it stands on disk
// (PathBytes.h), UTF-8 or not (lists are often put together from several
// sources, and shares hold names written by older Windows programs in
// Windows-1252). A line that is not UTF-8 and names nothing, while its text
// read as Windows-1252 names a file, names that file: a list written on
// Windows for files whose names are UTF-8 on disk.
QStringList DecodificaLinhas(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return Linhas(QString::fromUtf8(bytes.mid(3)));
    if (bytes.startsWith("\xFF\xFE")) return Linhas(QString(QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2))));
    if (bytes.startsWith("\xFE\xFF")) return Linhas(QString(QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2))));
    QStringList linhas;
    for (const QByteArray& linha : Linhas(bytes)) {
        const QString caminho = fs::DecodePath(linha);
        if (fs::HasRawBytes(caminho) && fs::KindOfPath(caminho) == fs::PathKind::Missing) {
            const QString texto = fs::DecodeWindows1252(linha);
            if (fs::KindOfPath(texto) != fs::PathKind::Missing) {
                linhas << texto;
                continue;
            }
        }
        linhas << caminho;
    }
    return linhas;
}

// The bytes of a regular file. Anything else in its place (a pipe, a device)
// is refused before it is read, so that a reader never waits on it.
QByteArray LeArquivoComum(const QString& arquivo) {
    QFile f;
    const int fd = fs::OpenRegularFileForReading(arquivo);
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(fs::SystemErrorMessage(EIO), arquivo), EIO);
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(fs::SystemErrorMessage(EIO), arquivo), EIO);
    return bytes;
}

}  // namespace

QStringList LeListaDeEnvio(const QString& Arquivo) {
    // Lines are kept as they stand; the empty ones are left out.
    return DecodificaLinhas(LeArquivoComum(Arquivo));
}

QString MotivoParaIgnorar(const QString& Linha) {
    // A line with a null character cannot name a file: the system would see
    // only the part before it.
    if (Linha.contains(QChar(u'\0'))) return QStringLiteral("contém um caractere nulo");
    // The path's own bytes (a name that is not UTF-8 included).
    switch (fs::KindOfPath(Linha)) {
    case fs::PathKind::Missing:
        return QStringLiteral("arquivo não encontrado");
    case fs::PathKind::Folder:
        return QStringLiteral("é uma pasta");
    case fs::PathKind::Other:
        // Pipes, sockets and devices: reading one may wait for ever.
        return QStringLiteral("não é um arquivo comum");
    case fs::PathKind::RegularFile:
        break;
    }
    return QString();
}
