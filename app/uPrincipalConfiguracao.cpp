// The local settings: the proxy group and its file.
#include "app/uPrincipal.h"
#include "app/ConfiguracaoLocal.h"

#include "platform/dataprotect/DataProtect.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/inifile/IniFile.h"
#include "platform/ui/Dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = kw::platform::fs;
namespace ui = kw::platform::ui;
using kw::platform::IniFile;

using namespace configuracao_local;

namespace {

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

}  // namespace

// --- Settings file -------------------------------------------------------------

QString TfrmPrincipal::ArquivoDeConfiguracao() { return ArquivoDeConfiguracaoLocal(); }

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
    // Loading only reads: the box and the window follow the file, and
    // nothing is written until the person changes the box or saves (an
    // unattended run writes no settings file of its own).
    const auto mostraGrupo = [this] {
        SetHeight(chkHabilitaProxy->isChecked() ? kAlturaComProxy : kAlturaSemProxy);
        // Cut off by the height, the group also leaves the Tab order.
        GroupBxProxy->setVisible(chkHabilitaProxy->isChecked());
    };
    ComFinalizacao(
        [this] {
            const IniFile ini(ArquivoDeConfiguracao());
            const QString ilegivel = ini.ReadFailure();
            if (!ilegivel.isEmpty())
                StatusBarPanel->setText(QStringLiteral("As configurações de proxy em %1 não puderam ser lidas: %2")
                                            .arg(ini.FileName(), ilegivel));
            const bool habilitado = ini.ReadBool(kSecaoProxy, kChaveHabilitado, false);
            {
                const QSignalBlocker quieto(chkHabilitaProxy);
                chkHabilitaProxy->setChecked(habilitado);
            }
            KWEdtHOST->SetText(ini.ReadString(kSecaoProxy, kChaveEndereco, QString()).trimmed());
            KWEdtUSERNAME->SetText(ini.ReadString(kSecaoProxy, kChaveUsuario, QString()).trimmed());
            KWEdtPASSWORD->SetText(
                kw::platform::dataprotect::UnprotectText(ini.ReadString(kSecaoProxy, kChaveSenha, QString())).trimmed());
        },
        mostraGrupo);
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

