// The send: compress the listed files into a split archive, upload its parts
// into the customer and day folders, delete them, report.
#include "app/uPrincipal.h"

#include "db/ProgramFolder.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/sql/Sql.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QToolButton>

#include <cmath>

namespace ui = kw::platform::ui;
namespace zip = kw::platform::zip;

namespace {

QString SemPasta(const QString& caminho) { return QFileInfo(caminho).fileName(); }

}  // namespace

void TfrmPrincipal::LigaEventos() {
    sDSPrincipal = new kw::platform::sql::SqlDataSet(this);
    sDSPrincipal->setObjectName(QStringLiteral("sDSPrincipal"));
    sDSPrincipal->SetCommandText(QStringLiteral("SELECT FORNECEDOR,KW_CODCLIENTE FROM EMPRESA"));

    ZipMstrPrincipalSettings.storeSuffixes = zip::DefaultStoreSuffixes();
    ZipMstrPrincipalSettings.level = 9;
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
        default: return QStringLiteral("Não esta conectado com a Kwentra");
    }
}

void TfrmPrincipal::aEnviarExecute(QObject* /*Sender*/) {
    if (lstArquivos->count() == 0) {
        ui::MessageBox(this, QStringLiteral("Não existem arquivos para enviar, por favor selecione-os !"),
                       QStringLiteral("Warning"), ui::MessageIcon::Warning, ui::mbOK);
        return;
    }
    FErro = false;
    FRegistro.Start(QStringLiteral("Envio"));
    const std::uint8_t codigo = EnviaArquivos();
    FResultadoEnvio = codigo;
    RegistraNoLog(QStringLiteral("Resultado %1: %2").arg(codigo).arg(TextoDoResultado(codigo)));
    FRegistro.Write();
    if (codigo == kEnvioErroCompactacao)
        AtualizaStatusCompactacao(TextoDoResultado(codigo));
    else
        AtualizaStatusEnvio(TextoDoResultado(codigo));
}

std::uint8_t TfrmPrincipal::EnviaArquivos() {
    HabilitaControles(false);
    // Whatever leaves the send early, the controls and the cursor come back.
    struct Restaura {
        TfrmPrincipal* w;
        ~Restaura() { w->HabilitaControles(true); }
    } restaura{this};

    QString arquivo;
    bool sucesso = false;
    CompactaArquivos(arquivo, sucesso);
    const QString codigo = CodigoCliente();
    NomeCliente();
    const QString dia = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));

    std::uint8_t resultado = kEnvioErroCompactacao;
    QStringList partes;
    if (sucesso) {
        if (!FConfiguracaoFtpFalta.isEmpty()) {
            // Without an upload endpoint there is nothing to connect to.
            StatusBarPanel->setText(FConfiguracaoFtpFalta);
            return kEnvioSemConexao;
        }
        if (chkHabilitaProxy->isChecked())
            KWFtpPlus1->Conectar(KWEdtHOST->text().trimmed(), KWEdtUSERNAME->text().trimmed(),
                                 KWEdtPASSWORD->text().trimmed());
        else
            KWFtpPlus1->Conectar(QString(), QString(), QString());
        if (KWFtpPlus1->EstaConectado()) {
            partes = ListaPartesDoArquivo(arquivo);
            for (const QString& pasta : {codigo, dia}) {
                // A folder left by an earlier send is entered as it is.
                QStringList existentes;
                KWFtpPlus1->ListaArquivos(existentes, pasta);
                if (!existentes.contains(pasta)) KWFtpPlus1->CriaDiretorio(pasta);
                KWFtpPlus1->TrocaDiretorio(pasta);
            }
            KWFtpPlus1->MandaArquivo(partes);
            // A part counts as sent only when the server holds it whole.
            if (!FErro) {
                for (const QString& parte : partes) {
                    const std::int64_t local = QFileInfo(parte).size();
                    const std::int64_t remoto = KWFtpPlus1->TamanhoDoArquivoRemoto(TKWFtpPlus::NomeRemoto(parte));
                    // A server that gives no size at all is taken at its
                    // word (its 226), as the component did.
                    if (remoto >= 0 && remoto != local) {
                        KWFtpPlus1GerouErro(KWFtpPlus1,
                                            QStringLiteral("O arquivo %1 não foi recebido por inteiro pelo servidor")
                                                .arg(SemPasta(parte)));
                        break;
                    }
                }
            }
            resultado = FErro ? kEnvioComErro : kEnvioOk;
        } else {
            resultado = kEnvioSemConexao;
        }
        KWFtpPlus1->Desconectar();
    }
    if (resultado == kEnvioOk || resultado == kEnvioComErro) ExcluiArquivos(partes);
    return resultado;
}

void TfrmPrincipal::CompactaArquivos(QString& Arquivo, bool& Sucesso) {
    AtualizaStatusCompactacao(QStringLiteral("Iniciando processo de compactação"));
    Arquivo = NomeDoArquivoCompactado();
    Sucesso = false;
    FPartesEscritas.clear();
    try {
        ZipMstrPrincipalSettings.archivePath = Arquivo;
        QStringList arquivos;
        for (int i = 0; i < lstArquivos->count(); ++i) arquivos << lstArquivos->item(i)->text();
        ZipMstrPrincipalSettings.maxPartSize = TamanhoDosArquivos() / 15;
        FPartesEscritas = ZipMstrPrincipal.Write(ZipMstrPrincipalSettings, arquivos);
        Sucesso = !FErro;
    } catch (const std::exception&) {
        // A failed compression is reported by the result code.
    }
}

QStringList TfrmPrincipal::ListaPartesDoArquivo(const QString& Arquivo) const {
    // The archive first, then the other parts this run wrote, in order;
    // nothing else in the folder belongs to the send.
    QStringList lista{Arquivo};
    for (const QString& parte : FPartesEscritas)
        if (parte.compare(Arquivo, Qt::CaseInsensitive) != 0 && kw::platform::fs::FileExists(parte))
            lista << parte;
    return lista;
}

void TfrmPrincipal::ExcluiArquivos(const QStringList& Lista) {
    for (const QString& arquivo : Lista)
        if (kw::platform::fs::FileExists(arquivo)) kw::platform::fs::DeleteFile(arquivo);
}

void TfrmPrincipal::RegistraNoLog(const QString& Texto) { FRegistro.Add(Texto); }

void TfrmPrincipal::HabilitaControles(bool Enabled) {
    SpdBtnAdicionarArquivo->setEnabled(Enabled);
    SpdBtnEnviarArquivo->setEnabled(Enabled);
    aEnviar->setEnabled(Enabled);
    lstArquivos->setEnabled(Enabled);
    if (Enabled) {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    } else if (!QApplication::overrideCursor()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

// --- Archive writer notifications ----------------------------------------------

void TfrmPrincipal::ZipMstrPrincipalMessage(QObject* /*Sender*/, std::int32_t /*ErrCode*/, const QString& Message) {
    AtualizaStatusCompactacao(Message);
}

void TfrmPrincipal::ZipMstrPrincipalProgress(QObject* /*Sender*/, const zip::Progress& Details) {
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
            AtualizaStatusCompactacao(SemPasta(Details.itemName));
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
    ProcessaMensagens();
}

// --- FTP component events ---------------------------------------------------------

void TfrmPrincipal::KWFtpPlus1AntesDeConectar(QObject* /*Sender*/) {
    AtualizaStatusEnvio(QStringLiteral("Aguarde ... Estabelecendo conexão"));
}

void TfrmPrincipal::KWFtpPlus1DepoisDeConectar(QObject* /*Sender*/, bool /*Conectado*/) {
    AtualizaStatusEnvio(QStringLiteral("Aguarde... processando os arquivos"));
}

void TfrmPrincipal::KWFtpPlus1AntesDeDesconectar(QObject* /*Sender*/) {
    AtualizaStatusEnvio(QStringLiteral("Executando a desconexão"));
}

void TfrmPrincipal::KWFtpPlus1DepoisDeDesconectar(QObject* /*Sender*/) {
    AtualizaStatusEnvio(QStringLiteral("Obrigado, processo terminado"));
}

void TfrmPrincipal::KWFtpPlus1IniciandoUpLoad(QObject* /*Sender*/, QString /*NomeDoArquivo*/,
                                              std::int32_t TamanhoDoArquivo) {
    ProgressBarEnvio->setValue(0);
    ProgressBarEnvio->setMaximum(TamanhoDoArquivo);
}

void TfrmPrincipal::KWFtpPlus1DuranteOUpLoad(QObject* /*Sender*/, QString NomeDoArquivo,
                                             std::int32_t TotalTransferido, std::int32_t /*TamanhoDoArquivo*/,
                                             std::int32_t NumeroArquivo, std::int32_t TotalArquivo) {
    AtualizaStatusEnvio(SemPasta(NomeDoArquivo));
    AtualizaTotalEnvio(QStringLiteral("%1 de %2").arg(NumeroArquivo).arg(TotalArquivo));
    ProgressBarEnvio->setValue(TotalTransferido);
}

void TfrmPrincipal::KWFtpPlus1TerminoDoUpLoad(QObject* /*Sender*/, std::int32_t /*TotalTransferido*/) {
    ProgressBarEnvio->setValue(ProgressBarEnvio->maximum());
}

void TfrmPrincipal::KWFtpPlus1GerouErro(QObject* /*Sender*/, QString MsgErro) {
    FErro = true;
    StatusBarPanel->setText(MsgErro);
}

void TfrmPrincipal::KWFtpPlus1TentandoNovamente(QObject* /*Sender*/, QString NomeDoArquivo, std::int32_t Tentativa,
                                                std::int32_t Tentativas, QString Motivo) {
    const QString texto = QStringLiteral("Reconectando ... tentativa %1 de %2").arg(Tentativa).arg(Tentativas);
    AtualizaStatusEnvio(texto);
    LabelStatusEnvio->repaint();  // the wait before the attempt blocks the window
    RegistraNoLog(QStringLiteral("%1: %2 (%3)").arg(texto, SemPasta(NomeDoArquivo), Motivo));
}

void TfrmPrincipal::KWFtpPlus1RetomandoUpLoad(QObject* /*Sender*/, QString NomeDoArquivo, std::int32_t Posicao) {
    RegistraNoLog(QStringLiteral("Retomando o envio de %1 a partir do byte %2").arg(SemPasta(NomeDoArquivo)).arg(Posicao));
}

void TfrmPrincipal::KWFtpPlus1ConferiuTamanho(QObject* /*Sender*/, QString NomeDoArquivo, QString Metodo,
                                              std::int32_t Tamanho) {
    if (Metodo == QLatin1String("SIZE")) return;  // the usual check
    if (Metodo.isEmpty())
        RegistraNoLog(QStringLiteral("O servidor não informou o tamanho de %1: vale a confirmação do envio (226)")
                          .arg(SemPasta(NomeDoArquivo)));
    else
        RegistraNoLog(QStringLiteral("Tamanho de %1 conferido por %2: %3 bytes")
                          .arg(SemPasta(NomeDoArquivo), Metodo)
                          .arg(Tamanho));
}
