#include "app/Application.h"
#include "app/EnvioAutomatico.h"
#include "app/Opcoes.h"
#include "app/uPrincipal.h"
#include "db/DLL_DBExpint.h"
#include "db/DLL_FBClient25.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/log/SendLog.h"
#include "platform/process/Termination.h"
#include "platform/sql/Sql.h"
#include "platform/ui/Dialogs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// The status of an unattended run that could not start (its block says why).
int NaoIniciou(TEnvioAutomatico& Execucao, const QString& Motivo) {
    kw::platform::log::AppendBlock(QStringLiteral("Envio automático não iniciado"),
                                   {Motivo, QStringLiteral("Status de saída: %1").arg(TEnvioAutomatico::kSaidaNaoIniciou)});
    std::fprintf(stderr, "kwupload: %s\n", Motivo.toLocal8Bit().constData());
    Execucao.AbandonaEnvio();
    return TEnvioAutomatico::kSaidaNaoIniciou;
}

// The unattended run without a window: the same statuses, log and clean-up.
int ExecutaSemJanela() {
    TEnvioAutomatico execucao(nullptr);
    try {
        // The client libraries beside the executable, as every start writes them.
        SaveFBClientDll();
        SaveDBExpintDll();
    } catch (const std::exception& e) {
        return NaoIniciou(execucao, kw::ExceptionMessage(e));
    }
    QTimer::singleShot(0, &execucao, [&execucao] {
        try {
            execucao.Executa();
        } catch (const std::exception& e) {
            QCoreApplication::exit(NaoIniciou(execucao, kw::ExceptionMessage(e)));
        }
    });
    const int rc = QCoreApplication::exec();
    kw::platform::process::EndingNormally();
    return rc != 0 ? rc : execucao.CodigoDeSaida();
}

// Says that an interactive start needs a display, and why there is none.
int SemTela(const char* Motivo) {
    std::fprintf(stderr,
                 "kwupload: %s: a janela do programa não pode ser aberta. Sem tela, o programa só envia a lista "
                 "de arquivos \"%s\" da pasta de trabalho.\n",
                 Motivo, TEnvioAutomatico::kListaDeEnvio);
    return TEnvioAutomatico::kSaidaSemTela;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version are answered, and any other argument refused,
    // before a list is looked at or Qt is started.
    if (const std::optional<int> opcoes = TrataOpcoes(argc, argv)) return *opcoes;
    // Whether this start is an unattended run is decided now, once: another
    // start in the same folder may rename the list soon after.
    const bool automatico = TEnvioAutomatico::HaListaDeEnvio();
    // SIGTERM, SIGINT and SIGHUP end the program, wherever it waits, before
    // any other thread exists.
    kw::platform::process::InstallTerminationHandling();
    // The database client's lock folder, before any thread may load the
    // client library.
    kw::platform::sql::PrepareClientLockFolder();
    // Folders of runs that were killed outright (SIGKILL, a power loss) hold
    // copies of the customer's files: they go now.
    const QStringList removidas =
        kw::platform::fs::RemoveAbandonedRunFolders(kw::platform::fs::TempFolder(), QStringLiteral("kwupload-"));
    if (!removidas.isEmpty()) {
        QStringList linhas;
        for (const QString& pasta : removidas) linhas << QStringLiteral("Pasta temporária removida: %1").arg(pasta);
        kw::platform::log::AppendBlock(QStringLiteral("Pastas de execuções interrompidas"), linhas);
    }
    // The program speaks Brazilian Portuguese, dates and numbers included.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    kw::platform::ui::SetApplicationTitle(QStringLiteral("Kwentra - Upload de arquivos"));

    // Which screen: the one asked for (QT_QPA_PLATFORM), else the display
    // of the session, falling back to none when it cannot be opened; none
    // at all without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
        else if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
        else if (!automatico)
            return SemTela("nenhuma tela (DISPLAY e WAYLAND_DISPLAY vazias)");
        else {
            QCoreApplication app(argc, argv);
            return ExecutaSemJanela();
        }
    }
    const bool pedidoSemTela = qgetenv("QT_QPA_PLATFORM") == "offscreen";
    TKWApplication app(argc, argv);
    if (!pedidoSemTela && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // The session's display could not be opened.
        if (!automatico) return SemTela("a tela da sessão não pôde ser aberta");
        return ExecutaSemJanela();
    }
    TfrmPrincipal frmPrincipal(nullptr, automatico);
    frmPrincipal.show();
    const int rc = app.exec();
    const int codigo = rc != 0 ? rc : frmPrincipal.CodigoDeSaida();
    // A send that did not end within the bound of the closing is ended with
    // the program, as a signal ends it (its folder removed, its block
    // written); the start-up check still waiting on the database is not
    // waited for.
    if (frmPrincipal.EnvioEmCurso(0))
        kw::platform::process::EndNow(codigo, QStringLiteral("Programa encerrado com o envio em andamento"));
    // From here the program ends by itself; a signal's ending that already
    // runs finishes first.
    kw::platform::process::EndingNormally();
    if (frmPrincipal.TrabalhoEmCurso(0)) {
        std::fflush(nullptr);
        std::_Exit(codigo);
    }
    // An unattended run tells the program that handed the files over how the
    // send ended.
    return codigo;
}
