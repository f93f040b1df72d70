// The send on the server: the component's events, the customer's and the
// day's folders, the claim of the archive's name, and what a cancelled send
// takes back.
#include "send/Envio.h"

#include "ftp/KWFtpPlus.h"
#include "ftp/LimiteDeEnvio.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

QString SemPasta(const QString& caminho) { return QFileInfo(caminho).fileName(); }

// The folder that claims a base name on the server while its send runs.
constexpr const char* kSufixoReserva = ".enviando";

QString NaPasta(const QString& pasta, const QString& nome) {
    if (nome.startsWith(QLatin1Char('/'))) return nome;
    return (pasta.endsWith(QLatin1Char('/')) ? pasta : pasta + QLatin1Char('/')) + nome;
}

}  // namespace

void TEnvio::LigaComponente() {
    FFtp = std::make_unique<TKWFtpPlus>();
    FFtp->setObjectName(QStringLiteral("KWFtpPlus1"));
    FPedido.servidor.Aplica(*FFtp);
    FFtp->SetPedidoDeParada(&FParada);
    // A send never replaces a file on the server: a taken final name is a
    // collision.
    FFtp->SetSubstituiArquivos(false);
    // Several connections share the cap: together they never send faster.
    if (FPedido.servidor.conexoes > 1 && FPedido.servidor.velocidadeMaxima > 0) {
        FLimite = std::make_shared<TLimiteDeEnvio>(std::int64_t(FPedido.servidor.velocidadeMaxima) * 1024);
        FFtp->SetLimiteCompartilhado(FLimite);
    }
    LigaEventos();
}

void TEnvio::LigaEventos() {
    // While the component waits on the server, the packing's notifications
    // still go out as they come.
    FFtp->SetDuranteAEspera([this](QObject*) { EntregaCompactacao(); });
    FFtp->SetAntesDeConectar([this](QObject*) { emit AntesDeConectar(); });
    FFtp->SetDepoisDeConectar([this](QObject*, bool c) { emit DepoisDeConectar(c); });
    FFtp->SetAntesDeDesconectar([this](QObject*) { emit AntesDeDesconectar(); });
    FFtp->SetDepoisDeDesconectar([this](QObject*) { emit DepoisDeDesconectar(); });
    // Its uploads are the parts', on the send's connections: their events
    // are set there (EnvioDasPartes.cpp), and none is left behind here.
    FFtp->SetIniciandoUpLoad(nullptr);
    FFtp->SetDuranteOUpLoad(nullptr);
    FFtp->SetTerminoDoUpLoad(nullptr);
    FFtp->SetTentandoNovamente(nullptr);
    FFtp->SetRetomandoUpLoad(nullptr);
    FFtp->SetConferiuTamanho(nullptr);
    FFtp->SetGerouErro([this](QObject*, QString mensagem) { FalhaNoEnvio(mensagem); });
    FFtp->SetAvisou([this](QObject*, QString mensagem) { Registra(QStringLiteral("Aviso: %1").arg(mensagem)); });
}

void TEnvio::FalhaNoEnvio(const QString& MsgErro) {
    // The component's text, then what happened; both taken here, on the
    // component's own thread, before its next call replaces them.
    FalhaNoEnvio(MsgErro, FFtp ? FFtp->MotivoDoUltimoErro() : QString(),
                 FFtp ? FFtp->DetalheDoUltimoErro() : QString());
}

void TEnvio::FalhaNoEnvio(const QString& MsgErro, const QString& motivo, const QString& detalhe) {
    // What a stop interrupts is no error of the send: the cancel (or the
    // part that failed first) is its outcome.
    if (Cancelado() || FConjuntoParado) return;
    FErro = true;
    const QString texto =
        motivo.isEmpty() ? MsgErro : QStringLiteral("%1 %2%3").arg(MsgErro, motivo.left(1).toUpper(), motivo.mid(1));
    QStringList detalhes;
    if (!motivo.isEmpty()) detalhes << motivo;
    if (!detalhe.isEmpty()) detalhes << detalhe;
    Registra(detalhes.isEmpty() ? QStringLiteral("Erro: %1").arg(MsgErro)
                                : QStringLiteral("Erro: %1 (%2)").arg(MsgErro, detalhes.join(QStringLiteral("; "))));
    emit GerouErro(MsgErro, texto);
}

QStringList TEnvio::SemErroDeEnvio(const std::function<void()>& Passo) {
    QStringList erros;
    struct Restaura {
        TKWFtpPlus* ftp;
        TGerouErro anterior;
        ~Restaura() { ftp->SetGerouErro(std::move(anterior)); }
    } restaura{FFtp.get(), FFtp->GerouErro()};
    FFtp->SetGerouErro([this, &erros](QObject*, QString MsgErro) {
        const QString detalhe = FFtp->DetalheDoUltimoErro();
        erros << (detalhe.isEmpty() ? MsgErro : QStringLiteral("%1 (%2)").arg(MsgErro, detalhe));
    });
    Passo();
    return erros;
}

bool TEnvio::EntraNasPastas(const QStringList& Pastas) {
    const auto naPasta = [this](const QString& pasta) {
        return FFtp->DiretorioAtual().endsWith(QLatin1Char('/') + pasta);
    };
    for (const QString& pasta : Pastas) {
        if (Cancelado()) return false;
        // A folder left by an earlier send is entered as it is; a missing
        // one is made first. No listing is needed (an account may be
        // allowed to upload but not to list), and a refused MKD of a folder
        // that is then entered (made by another send meanwhile) is no error:
        // the outcome is whether the folder was entered.
        const QStringList erros = SemErroDeEnvio([&] {
            FFtp->TrocaDiretorio(pasta);
            if (naPasta(pasta)) return;
            if (FFtp->CriaDiretorio(pasta)) Registra(QStringLiteral("Pasta %1 criada no servidor").arg(pasta));
            FFtp->TrocaDiretorio(pasta);
        });
        if (Cancelado()) return false;
        // Nothing goes up anywhere else than into the folder asked for.
        if (!naPasta(pasta)) {
            const QString texto = QStringLiteral("Não foi possível criar nem entrar na pasta %1 do servidor").arg(pasta);
            MostraNaBarraDeStatus(texto);
            Registra(QStringLiteral("Erro: %1 (pasta atual: %2)").arg(texto, FFtp->DiretorioAtual()));
            for (const QString& erro : erros) Registra(QStringLiteral("  %1").arg(erro));
            return false;
        }
    }
    FPastaRemota = FFtp->DiretorioAtual();
    return true;
}

bool TEnvio::NomeSemArquivos(const QString& Base) {
    // A listing shows any file of the name; a listing that fails or is
    // refused shows nothing and proves nothing.
    QStringList existentes;
    FFtp->ListaArquivos(existentes, Base + QStringLiteral(".*"));
    existentes.removeAll(Base + QLatin1String(kSufixoReserva));
    if (!existentes.isEmpty()) return false;
    // Sizes work where listing does not: the set's first part and its
    // archive part (an older send that claimed nothing may have left them).
    for (const char* sufixo : {".z01", ".zip"})
        if (FFtp->TamanhoDoArquivoRemoto(Base + QLatin1String(sufixo)) >= 0) return false;
    return true;
}

bool TEnvio::GaranteNomeLivre(QString& Base) {
    const QString pasta = FFtp->DiretorioAtual();
    for (int tentativa = 0; tentativa < 120; ++tentativa) {
        if (Cancelado()) return false;
        // MKD fails when the folder exists, on every server: the one send
        // that makes it holds the name.
        const QString reserva = Base + QLatin1String(kSufixoReserva);
        bool reservado = false;
        bool existe = false;
        const QStringList erros = SemErroDeEnvio([&] {
            reservado = FFtp->CriaDiretorio(reserva);
            if (reservado) return;
            // Taken, or no folder may be made here at all: entering it tells.
            FFtp->TrocaDiretorio(NaPasta(pasta, reserva));
            existe = FFtp->DiretorioAtual().endsWith(QLatin1Char('/') + reserva);
            if (FFtp->DiretorioAtual() != pasta) FFtp->TrocaDiretorio(pasta);
        });
        // Only a claim known to be this send's is ever removed: a stop that
        // cut the MKD's reply short may leave one behind, which costs no
        // more than its second's name.
        if (reservado) FReservaRemota = NaPasta(pasta, reserva);
        if (Cancelado()) return false;
        if (FFtp->DiretorioAtual() != pasta) {
            const QString texto = QStringLiteral("Não foi possível voltar à pasta %1 do servidor").arg(pasta);
            MostraNaBarraDeStatus(texto);
            Registra(QStringLiteral("Erro: %1").arg(texto));
            return false;
        }
        if (reservado) {
            Registra(QStringLiteral("Nome reservado no servidor: %1").arg(reserva));
        } else if (!existe) {
            // The account may make no folder here: senders of one customer
            // in one second would write the same parts. The send takes a
            // name no other sender can choose, checked by its files; the
            // check right before each rename still keeps another's file
            // from being replaced.
            Registra(QStringLiteral("Aviso: o servidor não permitiu reservar o nome %1 (%2)")
                         .arg(Base, erros.join(QStringLiteral("; "))));
            if (NomeProprioSemReserva(Base)) return !Cancelado();
            if (Cancelado()) return false;
            MostraNaBarraDeStatus(QStringLiteral("Nenhum nome livre para o arquivo no servidor"));
            return false;
        }
        if (existe || !NomeSemArquivos(Base)) {
            if (Cancelado()) return false;
            LiberaNomeReservado();
            Registra(QStringLiteral("O nome %1 já existe no servidor").arg(Base));
        } else {
            return !Cancelado();
        }
        // The next second gives the next name of the same pattern.
        const auto relogio = [this] { return FPedido.relogio ? FPedido.relogio() : QDateTime::currentDateTime(); };
        const int segundo = relogio().time().second();
        QElapsedTimer espera;
        espera.start();
        while (relogio().time().second() == segundo && espera.elapsed() < 1100) {
            if (Cancelado()) return false;
            QThread::msleep(20);
        }
        Base = QFileInfo(NomeDoArquivoCompactado()).completeBaseName();
        Registra(QStringLiteral("As partes serão enviadas como %1").arg(Base));
    }
    MostraNaBarraDeStatus(QStringLiteral("Nenhum nome livre para o arquivo no servidor"));
    return false;
}

void TEnvio::LiberaNomeReservado() {
    if (FReservaRemota.isEmpty()) return;
    const QString reserva = std::exchange(FReservaRemota, QString());
    bool liberado = false;
    const QStringList erros = SemErroDeEnvio([&] { liberado = FFtp->ExcluiDiretorio(reserva); });
    if (!liberado)
        Registra(QStringLiteral("Aviso: a reserva %1 ficou no servidor (%2)")
                     .arg(SemPasta(reserva), erros.join(QStringLiteral("; "))));
}

