// Uploads one file with TKWFtpPlus::MandaArquivo and prints, on one line:
//   seconds bytes max_rss_kib events
// Usage: kw_ftp_upload_bench HOST PORT USER PASSWORD FILE [FOLDER]
// The upload goes into FOLDER (default: the login folder of the account),
// passive mode.

#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>

#include "ftp/KWFtpPlus.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD FILE [FOLDER]\n", argv[0]);
        return 2;
    }
    TKWFtpPlus ftp;
    ftp.SetEndereco(QString::fromLocal8Bit(argv[1]));
    ftp.SetPorta(QString::fromLocal8Bit(argv[2]).toInt());
    ftp.SetUsuario(QString::fromLocal8Bit(argv[3]));
    ftp.SetSenha(QString::fromLocal8Bit(argv[4]));
    ftp.SetPassivo(true);
    bool erro = false;
    long eventos = 0;
    std::int32_t total = 0;
    ftp.SetGerouErro([&](QObject*, QString msg) {
        erro = true;
        std::fprintf(stderr, "GerouErro: %s\n", qPrintable(msg));
    });
    // A handler as the main window has one: every block fires it.
    ftp.SetDuranteOUpLoad([&](QObject*, QString, std::int32_t t, std::int32_t, std::int32_t, std::int32_t) {
        ++eventos;
        total = t;
    });

    ftp.Conectar(QString(), QString(), QString());
    if (!ftp.EstaConectado()) return 1;
    if (argc == 7) ftp.TrocaDiretorio(QString::fromLocal8Bit(argv[6]));
    const auto start = std::chrono::steady_clock::now();
    ftp.MandaArquivo(QString::fromLocal8Bit(argv[5]), 1, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ftp.Desconectar();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %d %ld %ld\n", seconds, total, static_cast<long>(usage.ru_maxrss), eventos);
    return erro ? 1 : 0;
}
