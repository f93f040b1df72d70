#include "app/EnvioAutomatico.h"

#include "app/ConfiguracaoLocal.h"
#include "app/ListaDeEnvio.h"
#include "app/uPrincipal.h"

#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"
#include "platform/inifile/IniFile.h"
#include "platform/process/Termination.h"
#include "platform/ui/Dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace fs = kw::platform::fs;

TEnvioAutomatico::TEnvioAutomatico(TfrmPrincipal* Janela, QObject* Parent) : QObject(Parent), FJanela(Janela) {
    FRegistro = std::make_shared<kw::platform::log::LogBlock>();
    // A signal that ends the program writes this block, with what the run
    // did until then.
    kw::platform::process::SetLogBlockOfTheRun(FRegistro.get());
}

TEnvioAutomatico::~TEnvioAutomatico() {
    if (FLinha) {
        // Ends a send that still runs (its thread is waited for), unless it
        // was given up.
        FLinha.reset();
    }
    kw::platform::process::SetLogBlockOfTheRun(nullptr);
    if (FTravaDaLista >= 0) ::close(FTravaDaLista);
}

namespace {

// Any entry of the name counts, a folder or a link that points nowhere too:
// what it is comes out when it is read.
bool EntradaExiste(const QString& Caminho) {
    const QFileInfo info(Caminho);
    return info.exists() || info.isSymLink();
}

}  // namespace

bool TEnvioAutomatico::HaListaDeEnvio() {
    return EntradaExiste(QDir::current().filePath(QLatin1String(kListaDeEnvio)));
}

int TEnvioAutomatico::TempoDeEspera() {
    const int segundos = kw::platform::IniFile(kw::db::ProgramFolder() + QStringLiteral("kwupload.ini"))
                             .ReadInteger(QStringLiteral("unattended"), QStringLiteral("MessageTimeout"), 60);
    return (segundos > 0 ? segundos : 60) * 1000;
}

void TEnvioAutomatico::Registra(const QString& Texto) { FRegistro->Add(Texto); }

void TEnvioAutomatico::Mostra(const QString& Texto) {
    if (FJanela) {
        kw::platform::ui::MessageBox(FJanela, Texto, kw::platform::ui::ApplicationTitle(),
                                     kw::platform::ui::MessageIcon::Error, kw::platform::ui::mbOK);
        return;
    }
    std::fprintf(stderr, "kwupload: %s\n", Texto.toLocal8Bit().constData());
    std::fflush(stderr);
}

void TEnvioAutomatico::Falha(const QString& Linha, const std::exception& Erro, int Codigo) {
    const QString texto = kw::ExceptionMessage(Erro);
    Registra(Linha.arg(texto));
    Mostra(texto);
    Encerra(Codigo);
}

void TEnvioAutomatico::Encerra(int Codigo, bool AposEspera) {
    FCodigoDeSaida = Codigo;
    if (FTravaDaLista >= 0) {
        ::close(FTravaDaLista);  // releases the list
        FTravaDaLista = -1;
    }
    if (FEncerrado) return;
    FEncerrado = true;
    // Shown for a while to whoever is at the window; nobody is waited for
    // without one. The block is written at the very end: a signal meanwhile
    // ends it with its own status instead.
    const int espera = AposEspera && FJanela ? TempoDeEspera() : 0;
    const auto escreve = [this] {
        Registra(QStringLiteral("Status de saída: %1").arg(FCodigoDeSaida));
        FRegistro->Write();
    };
    if (espera == 0) escreve();
    QTimer::singleShot(espera, this, [this, escreve, espera] {
        if (espera != 0) escreve();
        emit Encerrado(FCodigoDeSaida);
        QCoreApplication::quit();
    });
}

void TEnvioAutomatico::Executa() {
    FCodigoDeSaida = kSaidaNadaAEnviar;
    FLinhasIgnoradas.clear();
    FRegistro->Start(QStringLiteral("Envio automático"));
    const QString problema = kw::platform::log::CheckWritable();
    if (!problema.isEmpty()) {
        std::fprintf(stderr, "kwupload: %s\n", problema.toLocal8Bit().constData());
        std::fflush(stderr);
        if (FJanela) FJanela->StatusBarPanel->setText(problema);
    }
    // Settings files that are there but cannot be read: the run goes on
    // without them (the endpoint file, the customer's database files: the
    // send says what it does without them).
    for (const QString& arquivo : {ArquivoDeConfiguracaoLocal(), kw::db::ProgramFolder() + QStringLiteral("kwupload.ini")}) {
        const QString ilegivel = kw::platform::IniFile(arquivo).ReadFailure();
        if (!ilegivel.isEmpty())
            Registra(QStringLiteral("Aviso: o arquivo %1 não pôde ser lido (%2); a execução segue sem ele")
                         .arg(arquivo, ilegivel));
    }
    const QString lista = QDir::current().filePath(QLatin1String(kListaDeEnvio));
    Registra(QStringLiteral("Lista de envio: %1").arg(lista));

    QStringList arquivos;
    if (EntradaExiste(lista)) {
        // The list is claimed before it is read, and held until the run ends:
        // of two starts in this folder, one reads, renames and sends it, the
        // other finds it held or gone and has nothing to send.
        FTravaDaLista = fs::OpenLockedExclusive(lista);
        if (FTravaDaLista < 0) {
            const int erro = errno;
            // A link that points nowhere is read below, and reported as a
            // list that cannot be read.
            if (erro == EWOULDBLOCK || (erro == ENOENT && !EntradaExiste(lista))) {
                Registra(erro == ENOENT ? QStringLiteral("A lista não existe mais")
                                        : QStringLiteral("A lista está sendo enviada por outra execução"));
                Registra(QStringLiteral("Nada a enviar"));
                Encerra(kSaidaNadaAEnviar, true);
                return;
            }
            // A file system without locks: read as it is (and anything but
            // a regular file is refused there).
            if (erro != ENOENT && erro != EISDIR)
                Registra(QStringLiteral("Aviso: sem a trava da lista: %1").arg(fs::SystemErrorMessage(erro)));
        }
        if (FJanela) FJanela->showMinimized();
        QStringList linhas;
        try {
            linhas = LeListaDeEnvio(lista);
        } catch (const std::exception& e) {
            // Kept for the next start.
            Falha(QStringLiteral("Lista ilegível: %1"), e, kSaidaNadaAEnviar);
            return;
        }
        for (const QString& linha : linhas) {
            const QString motivo = MotivoParaIgnorar(linha);
            if (motivo.isEmpty()) {
                arquivos << linha;
                Registra(QStringLiteral("Listado: %1").arg(fs::DisplayPath(linha)));
            } else {
                FLinhasIgnoradas << linha;
                Registra(QStringLiteral("Ignorado (%1): %2").arg(motivo, fs::DisplayPath(linha)));
            }
        }
        if (FJanela)
            for (const QString& arquivo : arquivos) FJanela->lstArquivos->addItem(arquivo);
        if (!arquivos.isEmpty()) {
            try {
                // Each listed file is measured as the packing will open it.
                std::int64_t total = 0;
                for (const QString& arquivo : arquivos) total += fs::FileSizeForReading(arquivo);
                if (FJanela) {
                    FJanela->AtualizaTotalDeArquivos(static_cast<std::int32_t>(arquivos.size()));
                    FJanela->AtualizaTamanhoTotal(total);
                }
            } catch (const std::exception& e) {
                // A listed file that cannot be read: nothing is sent.
                Falha(QStringLiteral("Erro: %1"), e, kEnvioErroCompactacao);
                return;
            }
        }
    } else {
        Registra(QStringLiteral("A lista não existe mais"));
    }
    // Attempted also when the list was gone; a failure leaves it as it is.
    // Unless the new name is taken: the other file is kept, as Windows does.
    fs::RenameFileNoReplace(lista, lista + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    if (arquivos.isEmpty()) {
        Registra(QStringLiteral("Nada a enviar"));
        Encerra(kSaidaNadaAEnviar, true);
        return;
    }

    FCodigoDeSaida = kEnvioComErro;
    TPedidoDeEnvio pedido;
    pedido.arquivos = arquivos;
    pedido.servidor = TLeitorConfiguracaoFtp::Le();
    pedido.automatico = true;
    pedido.registro = FRegistro;
    try {
        pedido.proxy = FJanela ? FJanela->ProxyDaJanela() : LeProxyDoUsuario();
    } catch (const std::exception& e) {
        Falha(QStringLiteral("Erro: %1"), e, kEnvioComErro);
        return;
    }
    if (FJanela) pedido.identidade = FJanela->IdentidadeConhecida();
    FLinha = std::make_unique<TLinhaDoEnvio>(std::move(pedido));
    TEnvio* envio = FLinha->Envio();
    if (FJanela) FJanela->AcompanhaEnvio(envio);
    connect(envio, &TEnvio::Aviso, this, &TEnvioAutomatico::Mostra);
    connect(envio, &TEnvio::Terminado, this, &TEnvioAutomatico::EnvioTerminou);
    FLinha->Inicia();
}

void TEnvioAutomatico::Cancela() {
    if (FLinha && !FTerminado) FLinha->Cancela();
}

void TEnvioAutomatico::EnvioTerminou(int Codigo, const QString& Motivo) {
    FTerminado = true;
    // An error that escaped the send ends the run with a failed upload.
    int codigo = Motivo.isEmpty() ? Codigo : int(kEnvioComErro);
    if (codigo == kEnvioOk && !FLinhasIgnoradas.isEmpty()) codigo = kSaidaComLinhasIgnoradas;
    if (FLinha) FLinha->Aguarda(5000);
    Encerra(codigo);
}

bool TEnvioAutomatico::AguardaEnvio(int Ms) { return !FLinha || FLinha->Aguarda(Ms); }

void TEnvioAutomatico::AbandonaEnvio() {
    if (FLinha) FLinha->Abandona();
    FLinha.reset();
}
