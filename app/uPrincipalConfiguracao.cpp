// The local settings (the proxy group and its file) and the unattended run
// driven by the hand-over list.
#include "app/uPrincipal.h"

#include "platform/dataprotect/DataProtect.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/ui/Dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Windows-1252 in its range 0x80-0x9F; the other bytes are Latin-1. The five
// unassigned bytes keep their C1 code points, as Windows converts them.
constexpr char16_t kCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString DeWindows1252(const QByteArray& bytes) {
    QString texto(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        texto[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252[b - 0x80] : char16_t(b));
    }
    return texto;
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
// whole text; without one each line is UTF-8 when its bytes are valid UTF-8,
// else Windows-1252 (lists are often put together from several sources).
QStringList DecodificaLinhas(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return Linhas(QString::fromUtf8(bytes.mid(3)));
    if (bytes.startsWith("\xFF\xFE")) return Linhas(QString(QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2))));
    if (bytes.startsWith("\xFE\xFF")) return Linhas(QString(QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2))));
    QStringList linhas;
    for (const QByteArray& linha : Linhas(bytes)) {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString texto = utf8(linha);
        linhas << (utf8.hasError() ? DeWindows1252(linha) : texto);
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

void TfrmPrincipal::SpdBtn1Click(QObject* /*Sender*/) { SalvaConfiguracao(); }

// --- Hand-over list --------------------------------------------------------------

QStringList TfrmPrincipal::LeListaDeEnvio(const QString& Arquivo) {
    // Lines are kept as they stand; the empty ones are left out.
    return DecodificaLinhas(LeArquivoComum(Arquivo));
}

QString TfrmPrincipal::MotivoParaIgnorar(const QString& Linha) {
    // A line with a null character cannot name a file: the system would see
    // only the part before it.
    if (Linha.contains(QChar(u'\0'))) return QStringLiteral("contém um caractere nulo");
    const QFileInfo info(Linha);
    if (!info.exists()) return QStringLiteral("arquivo não encontrado");
    if (info.isDir()) return QStringLiteral("é uma pasta");
    // Pipes, sockets and devices: reading one may wait for ever.
    if (!fs::IsRegularFile(Linha)) return QStringLiteral("não é um arquivo comum");
    return QString();
}

void TfrmPrincipal::EncerraEnvioAutomatico(int Codigo, bool AposEspera) {
    FCodigoDeSaida = Codigo;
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
            w->RegistraNoLog(QStringLiteral("Status de saída: %1").arg(w->FCodigoDeSaida));
            w->FRegistro.Write();
        }
    } encerra{this};

    if (fs::FileExists(lista)) {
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
                RegistraNoLog(QStringLiteral("Listado: %1").arg(linha));
            } else {
                FLinhasIgnoradas << linha;
                RegistraNoLog(QStringLiteral("Ignorado (%1): %2").arg(motivo, linha));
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
    // An error that escapes the send is shown in a box that closes by
    // itself; the run then ends with a failed upload.
    SpdBtnEnviarArquivo->click();
    int codigo = FResultadoEnvio < 0 ? kEnvioComErro : FResultadoEnvio;
    if (codigo == kEnvioOk && !FLinhasIgnoradas.isEmpty()) codigo = kSaidaComLinhasIgnoradas;
    EncerraEnvioAutomatico(codigo);
}
