// kwzip: command-line front end of the split ZIP writer, for trying it out and
// for the benchmarks. Usage: kwzip [-s part-bytes] [-t threads] [-l level]
// [-q] archive.zip file...  Prints the parts written, one a line.

#include "platform/errors/Errors.h"
#include "platform/zip/SplitZipWriter.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    kw::platform::zip::SplitZipSettings settings;
    bool quiet = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "-q")) {
            quiet = true;
        } else if (i + 1 < argc && !std::strcmp(argv[i], "-s")) {
            settings.maxPartSize = std::strtoll(argv[++i], nullptr, 10);
        } else if (i + 1 < argc && !std::strcmp(argv[i], "-t")) {
            settings.threads = std::atoi(argv[++i]);
        } else if (i + 1 < argc && !std::strcmp(argv[i], "-l")) {
            settings.level = std::atoi(argv[++i]);
        } else {
            break;
        }
    }
    if (argc - i < 1) {
        std::fprintf(stderr, "usage: kwzip [-s part-bytes] [-t threads] [-l level] [-q] archive.zip file...\n");
        return 2;
    }
    settings.archivePath = QString::fromLocal8Bit(argv[i++]);
    QStringList files;
    for (; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    kw::platform::zip::SplitZipWriter writer;
    writer.onMessage = [&](int, const QString& text) {
        if (!quiet) std::fprintf(stderr, "%s\n", qPrintable(text));
    };
    try {
        for (const QString& part : writer.Write(settings, files)) std::printf("%s\n", qPrintable(part));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kwzip: %s\n", qPrintable(kw::ExceptionMessage(e)));
        return 1;
    }
    return 0;
}
