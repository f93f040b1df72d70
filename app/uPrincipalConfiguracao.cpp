// The local settings (the proxy group and its file) and the unattended run
// driven by the hand-over list.
#include "app/uPrincipal.h"

#include "platform/dataprotect/DataProtect.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathBytes.h"
#include "platform/inifile/IniFile.h"
#include "platform/ui/Dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = kw::platform::fs;
namespace ui = kw::platform::ui;
using kw::platform::IniFile;

namespace {

const QString kSecaoProxy = QStringLiteral("proxy");
const QString kChaveHabilitado = QStringLiteral("enabled");
const QString kChaveEndereco = QStringLiteral("address-port");
const QString kChaveUsuario = QStringLiteral("user");
const QString kChaveSenha = QStringLiteral("password");

constexpr int kAlturaComProxy = 408;
constexpr int kAlturaSemProxy = 335;

// The settings file, opened for a write: its folder is made first (for its
// owner only, as it also keeps the key that protects the password), and a new
// file is created for its owner only. A folder that cannot be made shows as
// the write's own error.
IniFile AbreConfiguracaoParaEscrita() {
    const QString arquivo = TfrmPrincipal::ArquivoDeConfiguracao();
    const QString pasta = QFileInfo(arquivo).absolutePath();
    if (!QFileInfo(pasta).isDir()) {
        QDir().mkpath(QFileInfo(pasta).absolutePath());
        ::mkdir(QFile::encodeName(pasta).constData(), 0700);
    }
    return IniFile(arquivo, IniFile::Access::OwnerOnly);
}

// Runs body and then, also when body raised, after; an error of after
// replaces one of body, as a finally block does.
template <typename Body, typename After>
void ComFinalizacao(Body&& body, After&& after) {
    try {
        body();
    } catch (...) {
        after();
        throw;
    }
    after();
}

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
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(f.errorString(), arquivo), EIO);
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw kw::EInOutError(QStringLiteral("%1: %2").arg(f.errorString(), arquivo), EIO);
    return bytes;
}

}  // namespace

// --- Settings file -------------------------------------------------------------

QString TfrmPrincipal::ArquivoDeConfiguracao() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kwentra/") + QLatin1String(kConfiguracaoLocal);
}

void TfrmPrincipal::LigaConfiguracao() {
    // The status bar covers what the lowered bottom edge cuts through.
    StatusBar1->setAutoFillBackground(true);
    StatusBar1->raise();
    // The box's handler runs whenever its state changes, by a click or by the
    // program; the loading of the settings calls it itself (below).
    connect(chkHabilitaProxy, &QCheckBox::toggled, this,
            [this] { ui::RunGuarded([this] { chkHabilitaProxyClick(chkHabilitaProxy); }); });
    connect(SpdBtn1, &QToolButton::clicked, this, [this] { ui::RunGuarded([this] { SpdBtn1Click(SpdBtn1); }); });
}

void TfrmPrincipal::CarregaConfiguracao() {
    ComFinalizacao(
        [this] {
            const IniFile ini(ArquivoDeConfiguracao());
            const bool habilitado = ini.ReadBool(kSecaoProxy, kChaveHabilitado, false);
            if (chkHabilitaProxy->isChecked() != habilitado) {
                // Set quietly, then the handler runs here so that its errors
                // leave the loading as they would leave a click.
                {
                    const QSignalBlocker quieto(chkHabilitaProxy);
                    chkHabilitaProxy->setChecked(habilitado);
                }
                chkHabilitaProxyClick(chkHabilitaProxy);
            }
            KWEdtHOST->SetText(ini.ReadString(kSecaoProxy, kChaveEndereco, QString()).trimmed());
            KWEdtUSERNAME->SetText(ini.ReadString(kSecaoProxy, kChaveUsuario, QString()).trimmed());
            KWEdtPASSWORD->SetText(
                kw::platform::dataprotect::UnprotectText(ini.ReadString(kSecaoProxy, kChaveSenha, QString())).trimmed());
        },
        [this] { AplicaConfiguracaoProxy(); });
}

void TfrmPrincipal::AplicaConfiguracaoProxy() {
    IniFile ini = AbreConfiguracaoParaEscrita();
    SetHeight(chkHabilitaProxy->isChecked() ? kAlturaComProxy : kAlturaSemProxy);
    // Cut off by the height, the group also leaves the Tab order.
    GroupBxProxy->setVisible(chkHabilitaProxy->isChecked());
    ini.WriteBool(kSecaoProxy, kChaveHabilitado, chkHabilitaProxy->isChecked());
    ini.UpdateFile();
}

void TfrmPrincipal::SalvaConfiguracao() {
    ComFinalizacao(
        [this] {
            IniFile ini = AbreConfiguracaoParaEscrita();
            ini.WriteBool(kSecaoProxy, kChaveHabilitado, chkHabilitaProxy->isChecked());
            ini.WriteString(kSecaoProxy, kChaveEndereco, KWEdtHOST->Text());
            ini.WriteString(kSecaoProxy, kChaveUsuario, KWEdtUSERNAME->Text());
            // Never in the clear; an empty password has nothing to hide.
            const QString senha = KWEdtPASSWORD->Text();
            ini.WriteString(kSecaoProxy, kChaveSenha,
                            senha.isEmpty() ? QString() : kw::platform::dataprotect::ProtectText(senha));
            ini.UpdateFile();
        },
        [this] { AplicaConfiguracaoProxy(); });
}

void TfrmPrincipal::chkHabilitaProxyClick(QObject* /*Sender*/) { AplicaConfiguracaoProxy(); }

void TfrmPrincipal::SpdBtn1Click(QObject* /*Sender*/) {
    SalvaConfiguracao();
    StatusBarPanel->setText(QStringLiteral("Configuração salva"));
}

// --- Hand-over list --------------------------------------------------------------

QStringList TfrmPrincipal::LeListaDeEnvio(const QString& Arquivo) {
    // Lines are kept as they stand; the empty ones are left out.
    return DecodificaLinhas(LeArquivoComum(Arquivo));
}

QString TfrmPrincipal::MotivoParaIgnorar(const QString& Linha) {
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

void TfrmPrincipal::EncerraEnvioAutomatico(int Codigo, bool AposEspera) {
    FCodigoDeSaida = Codigo;
    if (FTravaDaLista >= 0) {
        ::close(FTravaDaLista);  // releases the list
        FTravaDaLista = -1;
    }
    QTimer::singleShot(AposEspera ? FEsperaAutomatico : 0, this, [] { QCoreApplication::quit(); });
}

void TfrmPrincipal::tmrEnvioTimer(QObject* /*Sender*/) {
    tmrEnvio->stop();
    FCodigoDeSaida = kSaidaNadaAEnviar;
    FLinhasIgnoradas.clear();
    IniciaRegistro(QStringLiteral("Envio automático"));
    const QString lista = QDir::current().filePath(QLatin1String(kListaDeEnvio));
    RegistraNoLog(QStringLiteral("Lista de envio: %1").arg(lista));
    // Whatever way the run ends, its block goes to the log with the status.
    struct Encerra {
        TfrmPrincipal* w;
        ~Encerra() {
            if (!w) return;  // the send's end concludes the run
            w->RegistraNoLog(QStringLiteral("Status de saída: %1").arg(w->FCodigoDeSaida));
            w->FRegistro.Write();
        }
    } encerra{this};

    if (fs::FileExists(lista)) {
        // The list is claimed before it is read, and held until the run ends:
        // of two starts in this folder, one reads, renames and sends it, the
        // other finds it held or gone and has nothing to send.
        FTravaDaLista = fs::OpenLockedExclusive(lista);
        if (FTravaDaLista < 0) {
            const int erro = errno;
            if (erro == EWOULDBLOCK || erro == ENOENT) {
                RegistraNoLog(erro == ENOENT ? QStringLiteral("A lista não existe mais")
                                             : QStringLiteral("A lista está sendo enviada por outra execução"));
                RegistraNoLog(QStringLiteral("Nada a enviar"));
                EncerraEnvioAutomatico(kSaidaNadaAEnviar, true);
                return;
            }
            // A file system without locks: read as it is.
            RegistraNoLog(QStringLiteral("Aviso: sem a trava da lista: %1").arg(fs::SystemErrorMessage(erro)));
        }
        showMinimized();
        QStringList linhas;
        try {
            linhas = LeListaDeEnvio(lista);
        } catch (const std::exception& e) {
            // Kept for the next start; the box closes by itself.
            RegistraNoLog(QStringLiteral("Lista ilegível: %1").arg(kw::ExceptionMessage(e)));
            ui::ShowException(e);
            EncerraEnvioAutomatico(kSaidaNadaAEnviar);
            return;
        }
        for (const QString& linha : linhas) {
            const QString motivo = MotivoParaIgnorar(linha);
            if (motivo.isEmpty()) {
                lstArquivos->addItem(linha);
                RegistraNoLog(QStringLiteral("Listado: %1").arg(fs::DisplayPath(linha)));
            } else {
                FLinhasIgnoradas << linha;
                RegistraNoLog(QStringLiteral("Ignorado (%1): %2").arg(motivo, fs::DisplayPath(linha)));
            }
        }
        if (lstArquivos->count() > 0) {
            try {
                AtualizaTotais();
            } catch (const std::exception& e) {
                // A listed file that cannot be read: nothing is sent.
                RegistraNoLog(QStringLiteral("Erro: %1").arg(kw::ExceptionMessage(e)));
                ui::ShowException(e);
                EncerraEnvioAutomatico(kEnvioErroCompactacao);
                return;
            }
        }
    } else {
        RegistraNoLog(QStringLiteral("A lista não existe mais"));
    }
    // Attempted also when the list was gone; a failure leaves it as it is.
    // Unless the new name is taken: the other file is kept, as Windows does.
    fs::RenameFileNoReplace(lista, lista + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    if (lstArquivos->count() == 0) {
        // Shown for a while to whoever is there, then the run ends.
        RegistraNoLog(QStringLiteral("Nada a enviar"));
        EncerraEnvioAutomatico(kSaidaNadaAEnviar, true);
        return;
    }

    FCodigoDeSaida = kEnvioComErro;
    FResultadoEnvio = -1;
    // The send runs on its own thread; its end concludes the run (and
    // writes the block).
    FEnvioAutomaticoEmCurso = true;
    encerra.w = nullptr;
    SpdBtnEnviarArquivo->click();
    if (FEnvioAutomaticoEmCurso && !EnviandoArquivos()) ConcluiEnvioAutomatico();
}

void TfrmPrincipal::ConcluiEnvioAutomatico() {
    FEnvioAutomaticoEmCurso = false;
    // An error that escaped the send was shown in a box that closes by
    // itself; the run then ends with a failed upload.
    int codigo = FResultadoEnvio < 0 ? kEnvioComErro : FResultadoEnvio;
    if (codigo == kEnvioOk && !FLinhasIgnoradas.isEmpty()) codigo = kSaidaComLinhasIgnoradas;
    EncerraEnvioAutomatico(codigo);
    RegistraNoLog(QStringLiteral("Status de saída: %1").arg(FCodigoDeSaida));
    FRegistro.Write();
}
