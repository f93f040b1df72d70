// What a stopped or failed send takes back from the server, and the stop of
// a signal that ends the program.
#include "send/Envio.h"

#include "ftp/KWFtpPlus.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <chrono>
#include <thread>
#include <utility>

namespace {

QString SemPasta(const QString& caminho) { return QFileInfo(caminho).fileName(); }

}  // namespace

void TEnvio::MarcaRecolhido() {
    {
        std::lock_guard<std::mutex> lock(FMutexDaLimpeza);
        FRecolhido = true;
    }
    FMudouALimpeza.notify_all();
}

QStringList TEnvio::ParaPorSinal() {
    // Runs on the thread that ends the program: the send stops at once,
    // takes back within the shorter bound, and says what it did.
    FPrazoDaLimpezaMs = kPrazoDaLimpezaPorSinalMs;
    Cancela();
    std::unique_lock<std::mutex> lock(FMutexDaLimpeza);
    FMudouALimpeza.notify_all();
    FMudouALimpeza.wait_for(lock, std::chrono::milliseconds(kPrazoDaLimpezaPorSinalMs + 500),
                            [this] { return FRecolhido; });
    QStringList linhas = FLinhasDaLimpeza;
    // Still at it: the block's state lines say which parts were there.
    if (!FRecolhido) linhas << QStringLiteral("O envio não terminou de retirar do servidor o que pôs lá");
    return linhas;
}

bool TEnvio::NomeProprioSemReserva(QString& Base) {
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const QString original = Base;
    for (int tentativa = 0; tentativa < 20 && !Cancelado(); ++tentativa) {
        QString sufixo;
        for (int i = 0; i < 6; ++i)
            sufixo += QLatin1Char(kLetras[QRandomGenerator::system()->bounded(int(sizeof kLetras - 1))]);
        Base = original + QLatin1Char('-') + sufixo;
        if (NomeSemArquivos(Base)) {
            Registra(QStringLiteral("As partes serão enviadas como %1").arg(Base));
            return true;
        }
    }
    Base = original;
    return false;
}

void TEnvio::Recolhe(bool ComNomeFinal) {
    QStringList nomes = FEnviadas;
    for (const QString& parte : FEmCurso) {
        nomes << parte + QLatin1String(TKWFtpPlus::kSufixoParcial);
        if (ComNomeFinal || FInterrompidas.contains(parte)) nomes << parte;
    }
    if ((nomes.isEmpty() && FReservaRemota.isEmpty()) || FPastaRemota.isEmpty()) return;
    // A connection of its own, with short waits and a bound for the whole
    // clean-up: a server that stopped answering does not hold the end.
    TKWFtpPlus limpeza;
    FPedido.servidor.Aplica(limpeza);
    limpeza.SetTempoLimite(kTempoLimiteDaLimpeza);
    limpeza.SetTentativas(1);
    std::atomic<bool> parada{false};
    limpeza.SetPedidoDeParada(&parada);
    QStringList erros;
    limpeza.SetGerouErro([&erros, &limpeza](QObject*, QString mensagem) {
        const QString motivo = limpeza.MotivoDoUltimoErro();
        erros << (motivo.isEmpty() ? mensagem : QStringLiteral("%1 (%2)").arg(mensagem, motivo));
    });
    bool terminou = false;
    const auto inicio = std::chrono::steady_clock::now();
    std::thread vigia([&] {
        std::unique_lock<std::mutex> lock(FMutexDaLimpeza);
        // The bound may shorten meanwhile (a signal): it is read again at
        // each change.
        while (!terminou) {
            const auto fim = inicio + std::chrono::milliseconds(FPrazoDaLimpezaMs.load());
            if (FMudouALimpeza.wait_until(lock, fim) == std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= inicio + std::chrono::milliseconds(FPrazoDaLimpezaMs.load())) {
                parada = true;
                return;
            }
        }
    });
    const TProxyDoEnvio& proxy = FPedido.proxy;
    if (proxy.habilitado)
        limpeza.Conectar(proxy.endereco, proxy.usuario, proxy.senha);
    else
        limpeza.Conectar(QString(), QString(), QString());
    QStringList feitas;
    QStringList ficaram;
    QString reserva = std::exchange(FReservaRemota, QString());
    if (limpeza.EstaConectado()) limpeza.TrocaDiretorio(FPastaRemota);
    if (limpeza.EstaConectado() && limpeza.DiretorioAtual() == FPastaRemota) {
        for (const QString& nome : nomes) {
            if (parada) {
                ficaram << nome;
                continue;
            }
            // The part under way may never have reached the server.
            if (!FEnviadas.contains(nome) && limpeza.TamanhoDoArquivoRemoto(nome) < 0) continue;
            if (limpeza.ExcluiArquivo(nome))
                feitas << QStringLiteral("Excluída %1 do servidor").arg(nome);
            else
                ficaram << nome;
        }
        if (!reserva.isEmpty() && (parada || !limpeza.ExcluiDiretorio(reserva))) ficaram << SemPasta(reserva);
    } else {
        for (const QString& nome : nomes)
            if (FEnviadas.contains(nome)) ficaram << nome;
        for (const QString& parte : FEmCurso)
            ficaram << parte + QLatin1String(TKWFtpPlus::kSufixoParcial) + QStringLiteral(" (se chegou ao servidor)");
        if (!reserva.isEmpty()) ficaram << SemPasta(reserva);
    }
    if (limpeza.EstaConectado()) limpeza.Desconectar();
    {
        std::lock_guard<std::mutex> lock(FMutexDaLimpeza);
        terminou = true;
    }
    FMudouALimpeza.notify_all();
    vigia.join();
    QStringList linhas = feitas;
    for (const QString& nome : ficaram) linhas << QStringLiteral("%1 ficou no servidor").arg(nome);
    if (!ficaram.isEmpty() && !erros.isEmpty()) linhas << QStringLiteral("  %1").arg(erros.join(QStringLiteral("; ")));
    for (const QString& linha : linhas) Registra(linha);
    {
        std::lock_guard<std::mutex> lock(FMutexDaLimpeza);
        FLinhasDaLimpeza << linhas;
    }
    FEnviadas.clear();
    FEmCurso.clear();
    FInterrompidas.clear();
}
