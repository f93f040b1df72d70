/*
 * Answers the command line before the program does anything else. The arguments are all checked
 * first, and only when each one is known does the first decide what is printed. The result is an
 * exit status, or nothing when the start should go on. It runs with no application object, so the
 * output goes straight to the C streams passed in.
 */
#include "app/Opcoes.h"

#include "app/EnvioAutomatico.h"
#include "platform/fs/FileSystem.h"
#include "platform/versioninfo/VersionInfo.h"

#include <QByteArray>
#include <QString>

#include <cstring>

namespace {

bool Ajuda(const char* Argumento) { return std::strcmp(Argumento, "--help") == 0 || std::strcmp(Argumento, "-h") == 0; }

bool Versao(const char* Argumento) {
    return std::strcmp(Argumento, "--version") == 0 || std::strcmp(Argumento, "-V") == 0;
}

// The status numbers are written out by hand: a change to the exit codes in TEnvioAutomatico, to
// the send's result codes or to kSaidaOpcaoDesconhecida has to be repeated here. Both values go
// into one arg() call, which replaces them in a single pass, so a "%1" inside the folder's name is
// left as it is.
QString TextoDeUso() {
    return QStringLiteral(
               "Uso: kwupload [--help | --version]\n"
               "\n"
               "Compacta arquivos num arquivo ZIP dividido em partes e os envia ao servidor\n"
               "FTP da Kwentra, na pasta do cliente e do dia; cada parte é conferida no\n"
               "servidor.\n"
               "\n"
               "Sem argumentos, abre a janela do programa, onde se escolhem os arquivos.\n"
               "\n"
               "Envio automático: quando a pasta de trabalho contém a lista de envio\n"
               "\"%1\" (um caminho completo de arquivo por linha), o programa\n"
               "a renomeia para \"%1AAAAMMDD-HHMMSS\", envia os arquivos\n"
               "listados sem esperar por ninguém, também sem tela, e termina com um dos\n"
               "status abaixo.\n"
               "\n"
               "O servidor de envio é lido de \"kwUpload.ftp.cnf\", na pasta do programa:\n"
               "  %2\n"
               "\n"
               "Opções:\n"
               "  -h, --help     mostra este texto e termina\n"
               "  -V, --version  mostra a versão do programa e termina\n"
               "\n"
               "Status de saída do envio automático (o uso pela janela termina sempre com 0):\n"
               "  0  todos os arquivos listados foram enviados\n"
               "  1  o envio ao servidor falhou\n"
               "  2  a compactação falhou\n"
               "  3  sem conexão com o servidor de envio (ou \"kwUpload.ftp.cnf\" incompleto)\n"
               "  4  nada a enviar\n"
               "  5  os arquivos foram enviados, mas linhas da lista não indicavam arquivo\n"
               "  6  o envio não pôde ser iniciado\n"
               "  7  o envio foi cancelado\n"
               "  8  início sem lista de envio e sem tela: a janela não pode ser aberta\n"
               "  9  argumento desconhecido na linha de comando (nada foi enviado)\n"
               "  128 + n  encerrado pelo sinal n (143 SIGTERM, 129 SIGHUP, 130 SIGINT)\n")
        .arg(QLatin1String(TEnvioAutomatico::kListaDeEnvio), kw::platform::fs::ExecutableDir());
}

// Writes UTF-8 whatever the locale, and flushes so that the text is out before the caller ends the
// program.
void Escreve(std::FILE* Destino, const QString& Texto) {
    const QByteArray bytes = Texto.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), Destino);
    std::fflush(Destino);
}

}  // namespace

std::optional<int> TrataOpcoes(int argc, const char* const* argv, std::FILE* Saida, std::FILE* Erros) {
    // argv[0] is the program's name, so a count below 2 means no arguments.
    if (argc < 2) return std::nullopt;
    // One unknown argument refuses the whole line, wherever it stands: "--help x" prints no help
    // and returns 9.
    for (int i = 1; i < argc; ++i) {
        if (Ajuda(argv[i]) || Versao(argv[i])) continue;
        std::fprintf(Erros,
                     "kwupload: argumento desconhecido: \"%s\"\n"
                     "O programa não aceita argumentos além de --help e --version; nada foi enviado.\n"
                     "Use \"kwupload --help\" para ver como usá-lo.\n",
                     argv[i]);
        std::fflush(Erros);
        return kSaidaOpcaoDesconhecida;
    }
    // argv[1] exists and is a known option by now, so what is not help is version: "-V -h" prints
    // the version only.
    if (Ajuda(argv[1]))
        Escreve(Saida, TextoDeUso());
    else
        Escreve(Saida, QStringLiteral("kwupload %1\n").arg(
                           kw::platform::ReadFileVersion(kw::platform::RunningExecutablePath()).Text()));
    return 0;
}
