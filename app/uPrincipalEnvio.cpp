// The send: compress the listed files into a split archive, upload its parts
// into the customer and day folders, delete them, report.
#include "app/uPrincipal.h"

#include "app/SendWorker.h"

#include "db/ProgramFolder.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"
#include "platform/process/Termination.h"
#include "platform/inifile/IniFile.h"
#include "platform/sql/Sql.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QCheckBox>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui = kw::platform::ui;
namespace zip = kw::platform::zip;

namespace {

QString SemPasta(const QString& caminho) { return QFileInfo(caminho).fileName(); }

// The folder that claims a base name on the server while its send runs.
constexpr const char* kSufixoReserva = ".enviando";
// An address as the log and the window may show it: a user and password
// typed into it ("http://usuario:senha@proxy:3128", "usuario:senha@proxy")
// left out.
QString SemCredenciais(const QString& endereco) {
    const int arroba = endereco.lastIndexOf(QLatin1Char('@'));
    if (arroba < 0) return endereco;
    const int esquema = endereco.indexOf(QLatin1String("://"));
    return (esquema >= 0 && esquema < arroba ? endereco.left(esquema + 3) : QString()) + endereco.mid(arroba + 1);
}

// Opens the user's send lock file: beside the send log (the same place for
// every run of the user, whatever its environment); when that folder cannot
// be written, in the user's runtime folder ($XDG_RUNTIME_DIR), else in a
// folder of the user's own under /tmp. -1 when none works; Falhas then says
// why for each place.
int AbreTravaDeEnvio(QString& Arquivo, QStringList& Falhas) {
    QStringList pastas;
    const QString registro = kw::platform::log::LogFolder();
    if (!registro.isEmpty()) pastas << registro;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) pastas << runtime + QStringLiteral("/kwentra");
    pastas << QStringLiteral("/tmp/kwentra-%1").arg(::geteuid());
    for (const QString& pasta : pastas) {
        const QByteArray nome = QFile::encodeName(pasta);
        ::mkdir(nome.constData(), 0700);
        // Only a folder of this user's, that nobody else can write.
        struct stat st {};
        if (::lstat(nome.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 022) != 0) {
            Falhas << QStringLiteral("%1: não é uma pasta só deste usuário").arg(pasta);
            continue;
        }
        Arquivo = pasta + QStringLiteral("/kwupload-envio.lock");
        const int fd =
            ::open(QFile::encodeName(Arquivo).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return fd;
        Falhas << QStringLiteral("%1: %2").arg(Arquivo, kw::platform::fs::SystemErrorMessage(errno));
    }
    return -1;
}

}  // namespace

void TfrmPrincipal::LigaEventos() {
    sDSPrincipal = new kw::platform::sql::SqlDataSet(this);
    sDSPrincipal->setObjectName(QStringLiteral("sDSPrincipal"));
    sDSPrincipal->SetCommandText(QStringLiteral("SELECT FORNECEDOR,KW_CODCLIENTE FROM EMPRESA"));

    ZipMstrPrincipalSettings.storeSuffixes = zip::DefaultStoreSuffixes();
    ZipMstrPrincipalSettings.level = 9;
    // The archive is written on a thread of its own: its notifications reach
    // the window's thread through the packing's one queue, in order with its
    // parts, its end and its failure (see CompactaArquivos).
    ZipMstrPrincipal.onMessage = [this](int code, const QString& text) { ZipMstrPrincipalMessage(this, code, text); };
    ZipMstrPrincipal.onProgress = [this](const zip::Progress& p) { ZipMstrPrincipalProgress(this, p); };

    KWFtpPlus1->SetPorta(21);
    KWFtpPlus1->SetPassivo(true);
    KWFtpPlus1->SetAntesDeConectar([this](QObject* s) { KWFtpPlus1AntesDeConectar(s); });
    KWFtpPlus1->SetDepoisDeConectar([this](QObject* s, bool c) { KWFtpPlus1DepoisDeConectar(s, c); });
    KWFtpPlus1->SetAntesDeDesconectar([this](QObject* s) { KWFtpPlus1AntesDeDesconectar(s); });
    KWFtpPlus1->SetDepoisDeDesconectar([this](QObject* s) { KWFtpPlus1DepoisDeDesconectar(s); });
    KWFtpPlus1->SetIniciandoUpLoad(
        [this](QObject* s, QString n, std::int32_t t) { KWFtpPlus1IniciandoUpLoad(s, std::move(n), t); });
    KWFtpPlus1->SetDuranteOUpLoad(
        [this](QObject* s, QString n, std::int32_t tt, std::int32_t t, std::int32_t i, std::int32_t total) {
            KWFtpPlus1DuranteOUpLoad(s, std::move(n), tt, t, i, total);
        });
    KWFtpPlus1->SetTerminoDoUpLoad([this](QObject* s, std::int32_t tt) { KWFtpPlus1TerminoDoUpLoad(s, tt); });
    KWFtpPlus1->SetGerouErro([this](QObject* s, QString m) { KWFtpPlus1GerouErro(s, std::move(m)); });
    KWFtpPlus1->SetTentandoNovamente([this](QObject* s, QString n, std::int32_t k, std::int32_t de, QString m) {
        KWFtpPlus1TentandoNovamente(s, std::move(n), k, de, std::move(m));
    });
    KWFtpPlus1->SetRetomandoUpLoad(
        [this](QObject* s, QString n, std::int32_t p) { KWFtpPlus1RetomandoUpLoad(s, std::move(n), p); });
    KWFtpPlus1->SetConferiuTamanho([this](QObject* s, QString n, QString m, std::int32_t t) {
        KWFtpPlus1ConferiuTamanho(s, std::move(n), std::move(m), t);
    });
    KWFtpPlus1->SetAvisou([this](QObject* s, QString m) { KWFtpPlus1Avisou(s, std::move(m)); });
    // A send never replaces a file on the server: a taken final name is a
    // collision.
    KWFtpPlus1->SetSubstituiArquivos(false);
    CarregaConfiguracaoFtp();
}

// --- Upload endpoint ----------------------------------------------------------

void TfrmPrincipal::CarregaConfiguracaoFtp() {
    const QString arquivo = kw::db::ProgramFolder() + QLatin1String(kConfiguracaoFtp);
    const kw::platform::IniFile ini(arquivo);
    const QString secao = QStringLiteral("ftp");
    const QString host = ini.ReadString(secao, QStringLiteral("host"), QString());
    const QString usuario = ini.ReadString(secao, QStringLiteral("user"), QString());
    const QString senha = ini.ReadString(secao, QStringLiteral("password"), QString());
    KWFtpPlus1->SetEndereco(host);
    KWFtpPlus1->SetUsuario(usuario);
    KWFtpPlus1->SetSenha(senha);
    KWFtpPlus1->SetPorta(ini.ReadInteger(secao, QStringLiteral("port"), 21));
    KWFtpPlus1->SetPassivo(ini.ReadBool(secao, QStringLiteral("passive"), true));
    KWFtpPlus1->SetTLSExplicito(ini.ReadBool(secao, QStringLiteral("tls"), false));
    // Upload speed cap in KiB/s; 0 (the default): none.
    KWFtpPlus1->SetVelocidadeMaxima(std::max(0, ini.ReadInteger(secao, QStringLiteral("max-rate"), 0)));
    // Retries of a part whose upload failed for a reason that may pass.
    KWFtpPlus1->SetTentativas(ini.ReadInteger(secao, QStringLiteral("attempts"), TKWFtpPlus::kTentativasPadrao));
    QList<double> esperas;
    bool esperasValidas = true;
    const QString textoEsperas = ini.ReadString(secao, QStringLiteral("retry-waits"), QString()).trimmed();
    for (const QString& item : textoEsperas.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double segundos = item.trimmed().toDouble(&ok);
        esperasValidas = esperasValidas && ok && segundos >= 0;
        esperas << segundos;
    }
    KWFtpPlus1->SetEsperasEntreTentativas(textoEsperas.isEmpty() || !esperasValidas ? TKWFtpPlus::EsperasPadrao()
                                                                                   : esperas);

    QStringList faltam;
    if (host.isEmpty()) faltam << QStringLiteral("host");
    if (usuario.isEmpty()) faltam << QStringLiteral("user");
    if (senha.isEmpty()) faltam << QStringLiteral("password");
    if (!kw::platform::fs::FileExists(arquivo))
        FConfiguracaoFtpFalta = QStringLiteral("Configuração do servidor de envio não encontrada: %1").arg(arquivo);
    else if (!faltam.isEmpty())
        FConfiguracaoFtpFalta = QStringLiteral("Configuração do servidor de envio incompleta em %1: falta %2")
                                    .arg(arquivo, faltam.join(QStringLiteral(", ")));
    else
        FConfiguracaoFtpFalta.clear();
}

// --- The send -----------------------------------------------------------------

QString TfrmPrincipal::TextoDoResultado(std::uint8_t Codigo) {
    switch (Codigo) {
        case kEnvioOk: return QStringLiteral("O arquivo foi enviado com sucesso");
        case kEnvioComErro: return QStringLiteral("O arquivo não pode ser enviado");
        case kEnvioErroCompactacao: return QStringLiteral("Ocorreram erros durante a compactação do arquivo");
        case kEnvioCancelado: return QStringLiteral("Envio cancelado pelo usuário");
        default: return QStringLiteral("Não esta conectado com a Kwentra");
    }
}

void TfrmPrincipal::aEnviarExecute(QObject* /*Sender*/) {
    if (lstArquivos->count() == 0) {
        ui::MessageBox(this, QStringLiteral("Não existem arquivos para enviar, por favor selecione-os !"),
                       QStringLiteral("Warning"), ui::MessageIcon::Warning, ui::mbOK);
        return;
    }
    if (FEnviando) return;  // one send at a time
    FEnviando = true;
    FTrabalho->cancel = false;
    FTrabalho->stop = false;
    FTrabalho->error = false;
    HabilitaControles(false);
    // The start-up check holds the customer's database: the send starts
    // when it is done.
    if (FVerificandoAtualizacao) {
        FEnvioPendente = true;
        return;
    }
    IniciaEnvio();
}

void TfrmPrincipal::LimpaResultados() {
    // Nothing of an earlier send stays in sight.
    const QString aguardando = QStringLiteral("Aguardando indicação");
    AtualizaStatusCompactacao(aguardando);
    AtualizaTotalCompactacao(aguardando);
    AtualizaStatusEnvio(aguardando);
    AtualizaTotalEnvio(aguardando);
    ProgressBarCompactacao->setRange(0, 100);
    ProgressBarCompactacao->setValue(0);
    ProgressBarEnvio->setRange(0, 100);
    ProgressBarEnvio->setValue(0);
    StatusBarPanel->clear();
}

void TfrmPrincipal::IniciaEnvio() {
    FEnvioPendente = false;
    FErro = false;
    FFalhaRepassada.reset();
    LimpaResultados();
    // An unattended run keeps one block for its list and its send.
    FBlocoProprio = !FRegistro.Active();
    if (FBlocoProprio) IniciaRegistro(QStringLiteral("Envio"));
    // What the send needs of the window is taken now.
    FArquivosDoEnvio.clear();
    for (int i = 0; i < lstArquivos->count(); ++i) FArquivosDoEnvio << lstArquivos->item(i)->text();
    FProxyDoEnvio = {chkHabilitaProxy->isChecked(), KWEdtHOST->text().trimmed(), KWEdtUSERNAME->text().trimmed(),
                     KWEdtPASSWORD->text().trimmed()};
    FTrabalho->Run([this] {
        std::uint8_t codigo = kEnvioComErro;
        std::exception_ptr erro;
        try {
            codigo = Cancelado() ? std::uint8_t(kEnvioCancelado) : EnviaArquivos();
        } catch (...) {
            erro = std::current_exception();
        }
        // A send stopped on the way ends as cancelled, whatever stopped it.
        if (Cancelado() && codigo != kEnvioOk) {
            if (erro) {
                try {
                    std::rethrow_exception(erro);
                } catch (const std::exception& e) {
                    RegistraNoLog(QStringLiteral("Erro que interrompeu o envio: %1").arg(kw::ExceptionMessage(e)));
                }
                erro = nullptr;
            }
            codigo = kEnvioCancelado;
        }
        RepassaAJanela([this, codigo, erro] { TerminaEnvio(codigo, erro); });
    });
}

void TfrmPrincipal::TerminaEnvio(std::uint8_t Codigo, std::exception_ptr Erro) {
    FEnviando = false;
    FErro = FErro || FTrabalho->error;
    HabilitaControles(true);
    int terminado = Codigo;
    if (Erro) {
        terminado = kEnvioComErro;
        try {
            std::rethrow_exception(Erro);
        } catch (const std::exception& e) {
            RegistraNoLog(QStringLiteral("Erro que interrompeu o envio: %1").arg(kw::ExceptionMessage(e)));
            if (FBlocoProprio) FRegistro.Write();
            if (dynamic_cast<const kw::EDatabaseError*>(&e))
                StatusBarPanel->setText(
                    QStringLiteral("Banco de dados do cliente indisponível: %1").arg(kw::ExceptionMessage(e)));
            ui::ShowException(e);
        }
    } else {
        FResultadoEnvio = Codigo;
        RegistraNoLog(QStringLiteral("Resultado %1: %2").arg(Codigo).arg(TextoDoResultado(Codigo)));
        if (FBlocoProprio) FRegistro.Write();
        if (Codigo == kEnvioErroCompactacao) {
            AtualizaStatusCompactacao(TextoDoResultado(Codigo));
            AtualizaStatusEnvio(QStringLiteral("Envio não realizado"));
        } else if (Codigo == kEnvioCancelado) {
            AtualizaStatusCompactacao(TextoDoResultado(Codigo));
            AtualizaStatusEnvio(TextoDoResultado(Codigo));
            StatusBarPanel->setText(TextoDoResultado(Codigo));
        } else {
            AtualizaStatusEnvio(TextoDoResultado(Codigo));
        }
    }
    emit EnvioTerminado(terminado);
    if (FEnvioAutomaticoEmCurso) ConcluiEnvioAutomatico();
    if (FFecharAoTerminar) {
        FFecharAoTerminar = false;
        close();
    }
}

bool TfrmPrincipal::Cancelado() const { return FTrabalho->cancel.load(); }

bool TfrmPrincipal::ErroNoEnvio() const { return FTrabalho->error.load(); }

void TfrmPrincipal::MostraNaBarraDeStatus(const QString& Texto) {
    if (RepassaAJanela([this, Texto] { MostraNaBarraDeStatus(Texto); })) return;
    StatusBarPanel->setText(Texto);
}

bool TfrmPrincipal::PerguntaCancelamento() {
    if (!FEnviando) return false;
    if (Cancelado()) return true;  // already on its way out
    if (ui::MessageBox(this, QStringLiteral("Deseja cancelar o envio em andamento?"), ui::ApplicationTitle(),
                       ui::MessageIcon::Question, ui::mbYes | ui::mbNo) != ui::mbYes)
        return false;
    if (!FEnviando) return false;  // it ended while the question was open
    // Stop first: the send clears it again once it has seen cancel.
    FTrabalho->stop = true;
    FTrabalho->cancel = true;
    if (FEnvioPendente) {
        // Not started yet: it ends here.
        FEnvioPendente = false;
        FBlocoProprio = !FRegistro.Active();
        if (FBlocoProprio) IniciaRegistro(QStringLiteral("Envio"));
        RegistraNoLog(TextoDoResultado(kEnvioCancelado));
        TerminaEnvio(kEnvioCancelado, nullptr);
        return true;
    }
    RegistraNoLog(TextoDoResultado(kEnvioCancelado));
    AtualizaStatusEnvio(QStringLiteral("Cancelando o envio"));
    return true;
}

void TfrmPrincipal::closeEvent(QCloseEvent* event) {
    // A send is never left running out of sight.
    if (FEnviando) {
        event->ignore();
        if (PerguntaCancelamento()) {
            FFecharAoTerminar = FEnviando;
            if (!FEnviando) QTimer::singleShot(0, this, [this] { close(); });
        }
        return;
    }
    QWidget::closeEvent(event);
}

std::uint8_t TfrmPrincipal::EnviaArquivos() {
    // Whatever leaves the send early, the packing stops, the send lock is
    // released, and the run's folder goes with every part in it: the
    // originals are untouched, and no copy of the customer's data stays
    // behind.
    struct Restaura {
        TfrmPrincipal* w;
        ~Restaura() {
            if (w->FParadaDaCompactacao != 0) {
                kw::platform::process::RemoveStopOnTermination(w->FParadaDaCompactacao);
                w->FParadaDaCompactacao = 0;
            }
            if (w->FCompactacao) {
                w->FCompactacao->Cancel();
                // The packing's last notifications, before the result is shown.
                w->FCompactacao->Deliver();
                w->FCompactacao.reset();
            }
            w->LiberaVezDeEnviar();
            if (!w->FPastaDoEnvio.isEmpty()) {
                if (!kw::platform::fs::RemoveTree(w->FPastaDoEnvio))
                    w->RegistraNoLog(QStringLiteral("Não foi possível remover a pasta %1").arg(w->FPastaDoEnvio));
                w->FPastaDoEnvio.clear();
                kw::platform::process::SetFolderToRemoveOnTermination(QString());
            }
            if (w->FTravaDaPasta >= 0) {
                ::close(w->FTravaDaPasta);
                w->FTravaDaPasta = -1;
            }
        }
    } restaura{this};
    RegistraNoLog(EnvioAutomatico() ? QStringLiteral("Modo: automático") : QStringLiteral("Modo: interativo"));

    QString arquivo;
    bool sucesso = false;
    FPastaDoEnvio = kw::platform::fs::MakePrivateFolder(kw::platform::fs::TempFolder(), QStringLiteral("kwupload-"));
    if (FPastaDoEnvio.isEmpty()) {
        RegistraNoLog(QStringLiteral("Erro: não foi possível criar uma pasta em %1").arg(kw::platform::fs::TempFolder()));
        AtualizaStatusCompactacao(QStringLiteral("Iniciando processo de compactação"));
        return kEnvioErroCompactacao;
    }
    kw::platform::process::SetFolderToRemoveOnTermination(FPastaDoEnvio);
    // Marked as this run's while it lives: a later start removes it when a
    // run is killed outright.
    FTravaDaPasta = kw::platform::fs::LockRunFolder(FPastaDoEnvio);
    if (FTravaDaPasta < 0)
        RegistraNoLog(QStringLiteral("Aviso: a pasta %1 não pôde ser marcada como desta execução: %2")
                          .arg(FPastaDoEnvio, kw::platform::fs::SystemErrorMessage(errno)));
    // The packing starts; the connection is made while it runs, and each part
    // goes up as soon as it is written.
    CompactaArquivos(arquivo, sucesso);
    const QString codigo = CodigoCliente();
    NomeCliente();
    const QString dia = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    if (!sucesso) return kEnvioErroCompactacao;
    if (!FConfiguracaoFtpFalta.isEmpty()) {
        // Without an upload endpoint there is nothing to connect to.
        MostraNaBarraDeStatus(FConfiguracaoFtpFalta);
        RegistraNoLog(QStringLiteral("Erro: %1").arg(FConfiguracaoFtpFalta));
        return kEnvioSemConexao;
    }
    if (!AguardaVezDeEnviar()) return kEnvioComErro;

    RegistraNoLog(QStringLiteral("Conectando a %1:%2%3")
                      .arg(SemCredenciais(KWFtpPlus1->Endereco()))
                      .arg(KWFtpPlus1->Porta())
                      .arg(FProxyDoEnvio.habilitado
                               ? QStringLiteral(" pelo proxy %1").arg(SemCredenciais(FProxyDoEnvio.endereco))
                               : QString()));
    if (KWFtpPlus1->VelocidadeMaxima() > 0)
        RegistraNoLog(QStringLiteral("Velocidade máxima de envio: %1 KiB/s").arg(KWFtpPlus1->VelocidadeMaxima()));
    if (FProxyDoEnvio.habilitado)
        KWFtpPlus1->Conectar(FProxyDoEnvio.endereco, FProxyDoEnvio.usuario, FProxyDoEnvio.senha);
    else
        KWFtpPlus1->Conectar(QString(), QString(), QString());
    std::uint8_t resultado = kEnvioSemConexao;
    if (KWFtpPlus1->EstaConectado()) {
        QString base = QFileInfo(arquivo).completeBaseName();
        // The claimed name is released whatever ends the send.
        struct Reserva {
            TfrmPrincipal* w;
            ~Reserva() { w->LiberaNomeReservado(); }
        } reserva{this};
        if (EntraNasPastas({codigo, dia}) && GaranteNomeLivre(base)) {
            RegistraNoLog(QStringLiteral("Pasta remota: %1").arg(KWFtpPlus1->DiretorioAtual()));
            resultado = EnviaPartes(base);
        } else {
            FTrabalho->error = true;
            resultado = kEnvioComErro;
        }
        LiberaNomeReservado();
    } else {
        RegistraNoLog(QStringLiteral("Sem conexão: a compactação foi interrompida"));
    }
    KWFtpPlus1->Desconectar();
    return resultado;
}

std::uint8_t TfrmPrincipal::EnviaPartes(const QString& Base) {
    using kw::platform::zip::BackgroundZip;
    // An estimate of the number of parts for the sending total line; the
    // archive part, which comes last, tells the true number.
    const std::int64_t limite = ZipMstrPrincipalSettings.maxPartSize;
    const std::int32_t estimativa =
        limite > 0 ? std::int32_t(std::min<std::int64_t>((TotalSize1 + limite - 1) / limite, 9999)) : 1;
    QStringList enviadas;  // remote names this send put on the server
    std::int32_t numero = 0;
    // A cancelled send takes back what it put on the server: the parts sent,
    // and what the server holds of the one under way.
    const auto cancela = [&](const QString& emCurso) {
        FCompactacao->Cancel();
        FTrabalho->stop = false;  // the session works again, for the removals
        QStringList nomes = enviadas;
        if (!emCurso.isEmpty()) nomes << emCurso + QLatin1String(TKWFtpPlus::kSufixoParcial) << emCurso;
        for (const QString& nome : nomes) {
            if (KWFtpPlus1->TamanhoDoArquivoRemoto(nome) < 0 && !enviadas.contains(nome)) continue;
            const bool excluido = KWFtpPlus1->ExcluiArquivo(nome);
            RegistraNoLog(QStringLiteral("%1 %2 do servidor")
                              .arg(excluido ? QStringLiteral("Excluída") : QStringLiteral("Não foi possível excluir"),
                                   nome));
        }
        return std::uint8_t(kEnvioCancelado);
    };
    for (;;) {
        if (Cancelado()) return cancela(QString());
        QString parte;
        const BackgroundZip::Next proxima = FCompactacao->TakePart(parte, 20);
        if (proxima == BackgroundZip::Next::Pending) continue;
        if (proxima == BackgroundZip::Next::Finished) return kEnvioOk;
        if (proxima == BackgroundZip::Next::Failed) {
            // A set without all its files is no send: what went up goes,
            // the part this send took last included (it is the send's own,
            // the packing never deletes it).
            RegistraNoLog(QStringLiteral("Erro na compactação: %1").arg(FCompactacao->Error()));
            for (const QString& nome : enviadas) {
                const bool excluido = KWFtpPlus1->ExcluiArquivo(nome);
                RegistraNoLog(QStringLiteral("%1 %2 do servidor")
                                  .arg(excluido ? QStringLiteral("Excluída") : QStringLiteral("Não foi possível excluir"),
                                       nome));
            }
            // The status line names what failed (the file, for a listed one).
            MostraNaBarraDeStatus(FCompactacao->Error());
            return kEnvioErroCompactacao;
        }

        // The part takes the name the server has free for this send.
        const QString local = QFileInfo(parte).absolutePath() + QLatin1Char('/') + Base + QLatin1Char('.') +
                              QFileInfo(parte).suffix();
        if (local != parte && !kw::platform::fs::RenameFileNoReplace(parte, local)) {
            KWFtpPlus1GerouErro(KWFtpPlus1, QStringLiteral("Não foi possível renomear %1").arg(SemPasta(parte)));
            return kEnvioComErro;
        }
        ++numero;
        const bool ultima = QFileInfo(local).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0;
        const std::int64_t tamanhoLocal = QFileInfo(local).size();
        RegistraNoLog(QStringLiteral("Parte: %1 (%2 bytes)").arg(SemPasta(local)).arg(tamanhoLocal));
        FRegistro.SetState(QStringLiteral("em envio"),
                           QStringLiteral("Parte em envio: %1 (%2 bytes)").arg(SemPasta(local)).arg(tamanhoLocal));
        KWFtpPlus1->MandaArquivo(local, numero, ultima ? numero : std::max(estimativa, numero + 1));
        if (Cancelado()) return cancela(TKWFtpPlus::NomeRemoto(local));
        if (ErroNoEnvio()) return kEnvioComErro;
        // A part counts as sent only when the server holds it whole.
        const std::int64_t remoto = KWFtpPlus1->TamanhoDoArquivoRemoto(TKWFtpPlus::NomeRemoto(local));
        RegistraNoLog(QStringLiteral("Verificação de %1: %2 bytes locais, %3 no servidor")
                          .arg(SemPasta(local))
                          .arg(tamanhoLocal)
                          .arg(remoto < 0 ? QStringLiteral("tamanho desconhecido") : QString::number(remoto)));
        // A server that gives no size at all is taken at its word (its 226),
        // as the component did.
        if (remoto >= 0 && remoto != tamanhoLocal) {
            KWFtpPlus1GerouErro(KWFtpPlus1, QStringLiteral("O arquivo %1 não foi recebido por inteiro pelo servidor")
                                                .arg(SemPasta(local)));
            return kEnvioComErro;
        }
        enviadas << TKWFtpPlus::NomeRemoto(local);
        FRegistro.SetState(QStringLiteral("em envio"), QString());
        FRegistro.SetState(QStringLiteral("enviadas"),
                           QStringLiteral("Partes já no servidor: %1").arg(enviadas.join(QStringLiteral(", "))));
        kw::platform::fs::DeleteFile(local);
        FCompactacao->PartDone();
    }
}

void TfrmPrincipal::CompactaArquivos(QString& Arquivo, bool& Sucesso) {
    AtualizaStatusCompactacao(QStringLiteral("Iniciando processo de compactação"));
    Arquivo = NomeDoArquivoCompactado();
    Sucesso = false;
    RegistraNoLog(QStringLiteral("Arquivo compactado: %1").arg(SemPasta(Arquivo)));
    try {
        ZipMstrPrincipalSettings.archivePath = Arquivo;
        const QStringList arquivos = FArquivosDoEnvio;
        // A part never grows past what one upload can carry.
        std::int64_t tamanho = 0;
        for (const QString& a : arquivos) tamanho += kw::platform::fs::FileSizeForReading(a);
        TotalSize1 = tamanho;
        ZipMstrPrincipalSettings.maxPartSize = std::min(tamanho / 15, TKWFtpPlus::kTamanhoMaximo);
        // The first part is a quarter of the others: the upload starts after
        // a sixtieth of the packing instead of a fifteenth.
        ZipMstrPrincipalSettings.firstPartSize = ZipMstrPrincipalSettings.maxPartSize / 4;
        // Written on a thread of its own, at most three parts ahead of the
        // upload; its notifications are taken on the send's thread, with the
        // parts while they go up and while the send waits for its turn, and
        // handed from there to the window's thread.
        FCompactacao = std::make_unique<kw::platform::zip::BackgroundZip>(ZipMstrPrincipal);
        FCompactacao->Start(ZipMstrPrincipalSettings, arquivos);
        // A signal's ending stops it before it removes the folder it writes
        // into.
        FParadaDaCompactacao = kw::platform::process::AddStopOnTermination(
            [compactacao = FCompactacao.get()] { compactacao->Cancel(); });
        Sucesso = !ErroNoEnvio();
    } catch (const std::exception& e) {
        // A failed compression is reported by the result code.
        RegistraNoLog(QStringLiteral("Erro na compactação: %1").arg(kw::ExceptionMessage(e)));
    }
}

QStringList TfrmPrincipal::SemErroDeEnvio(const std::function<void()>& Passo) {
    QStringList erros;
    struct Restaura {
        TKWFtpPlus* ftp;
        TGerouErro anterior;
        ~Restaura() { ftp->SetGerouErro(std::move(anterior)); }
    } restaura{KWFtpPlus1, KWFtpPlus1->GerouErro()};
    KWFtpPlus1->SetGerouErro([this, &erros](QObject*, QString MsgErro) {
        const QString detalhe = KWFtpPlus1->DetalheDoUltimoErro();
        erros << (detalhe.isEmpty() ? MsgErro : QStringLiteral("%1 (%2)").arg(MsgErro, detalhe));
    });
    Passo();
    return erros;
}

bool TfrmPrincipal::EntraNasPastas(const QStringList& Pastas) {
    const auto naPasta = [this](const QString& pasta) {
        return KWFtpPlus1->DiretorioAtual().endsWith(QLatin1Char('/') + pasta);
    };
    for (const QString& pasta : Pastas) {
        if (Cancelado()) return false;
        // A folder left by an earlier send is entered as it is; a missing
        // one is made first. No listing is needed (an account may be
        // allowed to upload but not to list), and a refused MKD of a folder
        // that is then entered (made by another send meanwhile) is no error:
        // the outcome is whether the folder was entered.
        const QStringList erros = SemErroDeEnvio([&] {
            KWFtpPlus1->TrocaDiretorio(pasta);
            if (naPasta(pasta)) return;
            if (KWFtpPlus1->CriaDiretorio(pasta)) RegistraNoLog(QStringLiteral("Pasta %1 criada no servidor").arg(pasta));
            KWFtpPlus1->TrocaDiretorio(pasta);
        });
        // Nothing goes up anywhere else than into the folder asked for.
        if (!naPasta(pasta)) {
            const QString texto =
                QStringLiteral("Não foi possível criar nem entrar na pasta %1 do servidor").arg(pasta);
            MostraNaBarraDeStatus(texto);
            RegistraNoLog(QStringLiteral("Erro: %1 (pasta atual: %2)").arg(texto, KWFtpPlus1->DiretorioAtual()));
            for (const QString& erro : erros) RegistraNoLog(QStringLiteral("  %1").arg(erro));
            return false;
        }
    }
    return true;
}

bool TfrmPrincipal::NomeSemArquivos(const QString& Base) {
    // A listing shows any file of the name; a listing that fails or is
    // refused shows nothing and proves nothing.
    QStringList existentes;
    KWFtpPlus1->ListaArquivos(existentes, Base + QStringLiteral(".*"));
    existentes.removeAll(Base + QLatin1String(kSufixoReserva));
    if (!existentes.isEmpty()) return false;
    // Sizes work where listing does not: the set's first part and its
    // archive part (an older send that claimed nothing may have left them).
    for (const char* sufixo : {".z01", ".zip"})
        if (KWFtpPlus1->TamanhoDoArquivoRemoto(Base + QLatin1String(sufixo)) >= 0) return false;
    return true;
}

bool TfrmPrincipal::GaranteNomeLivre(QString& Base) {
    const QString pasta = KWFtpPlus1->DiretorioAtual();
    const auto caminho = [&pasta](const QString& nome) {
        return (pasta.endsWith(QLatin1Char('/')) ? pasta : pasta + QLatin1Char('/')) + nome;
    };
    for (int tentativa = 0; tentativa < 120; ++tentativa) {
        // MKD fails when the folder exists, on every server: the one send
        // that makes it holds the name.
        const QString reserva = Base + QLatin1String(kSufixoReserva);
        bool reservado = false;
        bool existe = false;
        const QStringList erros = SemErroDeEnvio([&] {
            reservado = KWFtpPlus1->CriaDiretorio(reserva);
            if (reservado) return;
            // Taken, or no folder may be made here at all: entering it tells.
            KWFtpPlus1->TrocaDiretorio(caminho(reserva));
            existe = KWFtpPlus1->DiretorioAtual().endsWith(QLatin1Char('/') + reserva);
            if (KWFtpPlus1->DiretorioAtual() != pasta) KWFtpPlus1->TrocaDiretorio(pasta);
        });
        if (KWFtpPlus1->DiretorioAtual() != pasta) {
            const QString texto = QStringLiteral("Não foi possível voltar à pasta %1 do servidor").arg(pasta);
            MostraNaBarraDeStatus(texto);
            RegistraNoLog(QStringLiteral("Erro: %1").arg(texto));
            return false;
        }
        if (reservado) {
            FReservaRemota = caminho(reserva);
            RegistraNoLog(QStringLiteral("Nome reservado no servidor: %1").arg(reserva));
        } else if (!existe) {
            // The account may make no folder here: the name is checked by its
            // files only, and the check right before each rename still keeps
            // another's file from being replaced.
            RegistraNoLog(QStringLiteral("Aviso: o servidor não permitiu reservar o nome %1 (%2)")
                              .arg(Base, erros.join(QStringLiteral("; "))));
        }
        if (existe || !NomeSemArquivos(Base)) {
            LiberaNomeReservado();
            RegistraNoLog(QStringLiteral("O nome %1 já existe no servidor").arg(Base));
        } else {
            return true;
        }
        // The next second gives the next name of the same pattern.
        const QTime agora = QTime::currentTime();
        QElapsedTimer espera;
        espera.start();
        while (QTime::currentTime().second() == agora.second() && espera.elapsed() < 1100) {
            if (Cancelado()) return false;
            QThread::msleep(20);
        }
        Base = QFileInfo(NomeDoArquivoCompactado()).completeBaseName();
        RegistraNoLog(QStringLiteral("As partes serão enviadas como %1").arg(Base));
    }
    MostraNaBarraDeStatus(QStringLiteral("Nenhum nome livre para o arquivo no servidor"));
    return false;
}

void TfrmPrincipal::LiberaNomeReservado() {
    if (FReservaRemota.isEmpty()) return;
    // A cancelled send still takes its claim back from the server.
    if (Cancelado()) FTrabalho->stop = false;
    const QString reserva = std::exchange(FReservaRemota, QString());
    bool liberado = false;
    const QStringList erros = SemErroDeEnvio([&] { liberado = KWFtpPlus1->ExcluiDiretorio(reserva); });
    if (!liberado)
        RegistraNoLog(QStringLiteral("Aviso: a reserva %1 ficou no servidor (%2)")
                          .arg(SemPasta(reserva), erros.join(QStringLiteral("; "))));
}

bool TfrmPrincipal::AguardaVezDeEnviar() {
    // One lock file per user.
    QString arquivo;
    QStringList falhas;
    FVezDeEnviar = AbreTravaDeEnvio(arquivo, falhas);
    if (FVezDeEnviar < 0) {
        // Without the lock file the send goes on, as before there was one.
        RegistraNoLog(QStringLiteral("Aviso: sem a trava de envio: %1").arg(falhas.join(QStringLiteral("; "))));
        return true;
    }
    if (::flock(FVezDeEnviar, LOCK_EX | LOCK_NB) == 0) return true;
    RegistraNoLog(QStringLiteral("Aguardando o fim de outro envio"));
    AtualizaStatusEnvio(QStringLiteral("Aguardando o fim de outro envio"));
    QElapsedTimer espera;
    espera.start();
    // Bounded: another send is itself bounded, but one that was stopped
    // (not ended) must not hold this run for ever.
    constexpr qint64 kEsperaMaxima = 2LL * 60 * 60 * 1000;
    while (::flock(FVezDeEnviar, LOCK_EX | LOCK_NB) != 0) {
        if (espera.elapsed() > kEsperaMaxima) {
            const QString texto = QStringLiteral("Outro envio ocupou o servidor por tempo demais");
            MostraNaBarraDeStatus(texto);
            RegistraNoLog(QStringLiteral("Erro: %1").arg(texto));
            LiberaVezDeEnviar();
            return false;
        }
        if (Cancelado()) {
            LiberaVezDeEnviar();
            return false;
        }
        // The packing goes on meanwhile: its notifications go to the window.
        if (FCompactacao) FCompactacao->Deliver();
        QThread::msleep(100);
    }
    RegistraNoLog(QStringLiteral("Vez de enviar obtida após %1 s").arg(espera.elapsed() / 1000));
    return true;
}

void TfrmPrincipal::LiberaVezDeEnviar() {
    if (FVezDeEnviar < 0) return;
    ::close(FVezDeEnviar);  // releases the lock
    FVezDeEnviar = -1;
}

void TfrmPrincipal::RegistraNoLog(const QString& Texto) {
    // The send's lines reach the block in the order of its events.
    if (RepassaAJanela([this, Texto] { RegistraNoLog(Texto); })) return;
    FRegistro.Add(Texto);
}

void TfrmPrincipal::IniciaRegistro(const QString& Titulo) {
    FRegistro.Start(Titulo);
    const QString problema = kw::platform::log::CheckWritable();
    if (problema.isEmpty()) return;
    std::fprintf(stderr, "kwupload: %s\n", problema.toLocal8Bit().constData());
    std::fflush(stderr);
    StatusBarPanel->setText(problema);
}

void TfrmPrincipal::HabilitaControles(bool Enabled) {
    SpdBtnAdicionarArquivo->setEnabled(Enabled);
    SpdBtnEnviarArquivo->setEnabled(Enabled);
    aEnviar->setEnabled(Enabled);
    lstArquivos->setEnabled(Enabled);
    // The proxy in use is not changed under a running send.
    chkHabilitaProxy->setEnabled(Enabled);
    GroupBxProxy->setEnabled(Enabled);
    if (Enabled) {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    } else if (!QApplication::overrideCursor()) {
        QApplication::setOverrideCursor(Qt::BusyCursor);  // the window still answers
    }
}

// --- Archive writer notifications ----------------------------------------------

// Called on another thread, each hands itself to the window's thread.
void TfrmPrincipal::ZipMstrPrincipalMessage(QObject* Sender, std::int32_t ErrCode, const QString& Message) {
    if (RepassaAJanela([=, this] { ZipMstrPrincipalMessage(Sender, ErrCode, Message); })) return;
    RegistraNoLog(QStringLiteral("Compactação: %1").arg(Message));
    AtualizaStatusCompactacao(Message);
}

void TfrmPrincipal::ZipMstrPrincipalProgress(QObject* Sender, const zip::Progress& Details) {
    if (RepassaAJanela([=, this] { ZipMstrPrincipalProgress(Sender, Details); })) return;
    AtualizaTotalCompactacao(QStringLiteral(" %1 de %2").arg(Details.itemNumber).arg(Details.itemCount));
    switch (Details.kind) {
        case zip::ProgressKind::RunStart:
            ProgressBarCompactacao->setMaximum(10001);
            ProgressBarCompactacao->setValue(1);
            TotalSize1 = Details.bytes;
            TotalProgress1 = 0;
            ProgressBarCompactacao->setValue(0);
            break;
        case zip::ProgressKind::NewItem:
            AtualizaStatusCompactacao(SemPasta(kw::platform::fs::DisplayPath(Details.itemName)));
            break;
        case zip::ProgressKind::Step:
            TotalProgress1 += Details.bytes;
            if (TotalSize1 == 0)
                ProgressBarCompactacao->setValue(10001);
            else
                ProgressBarCompactacao->setValue(static_cast<int>(
                    std::nearbyint(static_cast<double>(TotalProgress1) * 10000.0 / static_cast<double>(TotalSize1))) +
                                                 1);
            break;
        case zip::ProgressKind::RunEnd:
            ProgressBarCompactacao->setValue(1);
            break;
        default:
            break;
    }
}

// --- FTP component events ---------------------------------------------------------

// The component runs on the send's thread: each handler hands itself to the
// window's thread, where it does its work, in the order the events fired.

void TfrmPrincipal::KWFtpPlus1AntesDeConectar(QObject* Sender) {
    if (RepassaAJanela([=, this] { KWFtpPlus1AntesDeConectar(Sender); })) return;
    AtualizaStatusEnvio(QStringLiteral("Aguarde ... Estabelecendo conexão"));
}

void TfrmPrincipal::KWFtpPlus1DepoisDeConectar(QObject* Sender, bool Conectado) {
    if (RepassaAJanela([=, this] { KWFtpPlus1DepoisDeConectar(Sender, Conectado); })) return;
    AtualizaStatusEnvio(QStringLiteral("Aguarde... processando os arquivos"));
}

void TfrmPrincipal::KWFtpPlus1AntesDeDesconectar(QObject* Sender) {
    if (RepassaAJanela([=, this] { KWFtpPlus1AntesDeDesconectar(Sender); })) return;
    AtualizaStatusEnvio(QStringLiteral("Executando a desconexão"));
}

void TfrmPrincipal::KWFtpPlus1DepoisDeDesconectar(QObject* Sender) {
    if (RepassaAJanela([=, this] { KWFtpPlus1DepoisDeDesconectar(Sender); })) return;
    AtualizaStatusEnvio(QStringLiteral("Obrigado, processo terminado"));
}

void TfrmPrincipal::KWFtpPlus1IniciandoUpLoad(QObject* Sender, QString NomeDoArquivo,
                                              std::int32_t TamanhoDoArquivo) {
    if (RepassaAJanela([=, this] { KWFtpPlus1IniciandoUpLoad(Sender, NomeDoArquivo, TamanhoDoArquivo); })) return;
    ProgressBarEnvio->setValue(0);
    ProgressBarEnvio->setMaximum(TamanhoDoArquivo);
}

void TfrmPrincipal::KWFtpPlus1DuranteOUpLoad(QObject* Sender, QString NomeDoArquivo,
                                             std::int32_t TotalTransferido, std::int32_t TamanhoDoArquivo,
                                             std::int32_t NumeroArquivo, std::int32_t TotalArquivo) {
    if (QThread::currentThread() != thread()) {
        // The bar shows what the server has taken, not what was read into
        // the transfer's buffer; a few updates a second are enough.
        if (FUltimoProgressoRepassado.isValid() && FUltimoProgressoRepassado.elapsed() < 40 &&
            NumeroArquivo == FUltimoNumeroRepassado && TotalTransferido < TamanhoDoArquivo)
            return;
        FUltimoProgressoRepassado.start();
        FUltimoNumeroRepassado = NumeroArquivo;
        if (Sender == KWFtpPlus1)
            TotalTransferido = static_cast<std::int32_t>(std::min<std::int64_t>(KWFtpPlus1->TotalConfirmado(), TotalTransferido));
        RepassaAJanela([=, this] {
            KWFtpPlus1DuranteOUpLoad(Sender, NomeDoArquivo, TotalTransferido, TamanhoDoArquivo, NumeroArquivo,
                                     TotalArquivo);
        });
        return;
    }
    AtualizaStatusEnvio(SemPasta(NomeDoArquivo));
    AtualizaTotalEnvio(QStringLiteral("%1 de %2").arg(NumeroArquivo).arg(TotalArquivo));
    ProgressBarEnvio->setValue(TotalTransferido);
}

void TfrmPrincipal::KWFtpPlus1TerminoDoUpLoad(QObject* Sender, std::int32_t TotalTransferido) {
    if (RepassaAJanela([=, this] { KWFtpPlus1TerminoDoUpLoad(Sender, TotalTransferido); })) return;
    ProgressBarEnvio->setValue(ProgressBarEnvio->maximum());
}

void TfrmPrincipal::KWFtpPlus1GerouErro(QObject* Sender, QString MsgErro) {
    if (QThread::currentThread() != thread()) {
        // The send decides on its own record; the cause is taken here,
        // before the component's next call replaces it.
        FTrabalho->error = true;
        const FalhaFtp falha{KWFtpPlus1->DetalheDoUltimoErro(), KWFtpPlus1->MotivoDoUltimoErro()};
        RepassaAJanela([=, this] {
            FFalhaRepassada = falha;
            KWFtpPlus1GerouErro(Sender, MsgErro);
        });
        return;
    }
    const FalhaFtp falha =
        FFalhaRepassada.value_or(FalhaFtp{KWFtpPlus1->DetalheDoUltimoErro(), KWFtpPlus1->MotivoDoUltimoErro()});
    FFalhaRepassada.reset();
    FErro = true;
    // The component's text, then what happened.
    const QString motivo = falha.motivo;
    StatusBarPanel->setText(motivo.isEmpty() ? MsgErro
                                              : QStringLiteral("%1 %2%3").arg(MsgErro, motivo.left(1).toUpper(),
                                                                               motivo.mid(1)));
    QStringList detalhes;
    if (!motivo.isEmpty()) detalhes << motivo;
    if (!falha.detalhe.isEmpty()) detalhes << falha.detalhe;
    RegistraNoLog(detalhes.isEmpty() ? QStringLiteral("Erro: %1").arg(MsgErro)
                                     : QStringLiteral("Erro: %1 (%2)").arg(MsgErro, detalhes.join(QStringLiteral("; "))));
}

void TfrmPrincipal::KWFtpPlus1TentandoNovamente(QObject* Sender, QString NomeDoArquivo, std::int32_t Tentativa,
                                                std::int32_t Tentativas, QString Motivo) {
    if (RepassaAJanela([=, this] { KWFtpPlus1TentandoNovamente(Sender, NomeDoArquivo, Tentativa, Tentativas, Motivo); }))
        return;
    const QString texto = QStringLiteral("Reconectando ... tentativa %1 de %2").arg(Tentativa).arg(Tentativas);
    AtualizaStatusEnvio(texto);
    RegistraNoLog(QStringLiteral("%1: %2 (%3)").arg(texto, SemPasta(NomeDoArquivo), Motivo));
}

void TfrmPrincipal::KWFtpPlus1RetomandoUpLoad(QObject* Sender, QString NomeDoArquivo, std::int32_t Posicao) {
    if (RepassaAJanela([=, this] { KWFtpPlus1RetomandoUpLoad(Sender, NomeDoArquivo, Posicao); })) return;
    RegistraNoLog(QStringLiteral("Retomando o envio de %1 a partir do byte %2").arg(SemPasta(NomeDoArquivo)).arg(Posicao));
}

void TfrmPrincipal::KWFtpPlus1Avisou(QObject* Sender, QString Mensagem) {
    if (RepassaAJanela([=, this] { KWFtpPlus1Avisou(Sender, Mensagem); })) return;
    RegistraNoLog(QStringLiteral("Aviso: %1").arg(Mensagem));
}

void TfrmPrincipal::KWFtpPlus1ConferiuTamanho(QObject* Sender, QString NomeDoArquivo, QString Metodo,
                                              std::int32_t Tamanho) {
    if (RepassaAJanela([=, this] { KWFtpPlus1ConferiuTamanho(Sender, NomeDoArquivo, Metodo, Tamanho); })) return;
    if (Metodo == QLatin1String("SIZE")) return;  // the usual check
    if (Metodo.isEmpty())
        RegistraNoLog(QStringLiteral("O servidor não informou o tamanho de %1: vale a confirmação do envio (226)")
                          .arg(SemPasta(NomeDoArquivo)));
    else
        RegistraNoLog(QStringLiteral("Tamanho de %1 conferido por %2: %3 bytes")
                          .arg(SemPasta(NomeDoArquivo), Metodo)
                          .arg(Tamanho));
}
