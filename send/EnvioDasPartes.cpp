// The parts on their way: each connection of the send uploads one part at a
// time on a thread of its own, checks it on the server and tells the send's
// thread, which hands out the parts as the packing writes them, keeps the
// archive part for last, reports and decides.
#include "send/Envio.h"
#include "send/ConexaoDoEnvio.h"

#include "ftp/KWFtpPlus.h"
#include "ftp/LimiteDeEnvio.h"
#include "platform/errors/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/zip/BackgroundZip.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zip = kw::platform::zip;

namespace {

QString SemPasta(const QString& caminho) { return QFileInfo(caminho).fileName(); }

qint64 Agora() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

void TEnvio::Posta(std::function<void()> Evento) {
    {
        std::lock_guard<std::mutex> lock(FMutexDosEventos);
        FEventos.push_back(std::move(Evento));
    }
    FHaEventos.notify_all();
}

bool TEnvio::ExecutaEventos() {
    bool algum = false;
    for (;;) {
        std::function<void()> evento;
        {
            std::lock_guard<std::mutex> lock(FMutexDosEventos);
            if (FEventos.empty()) return algum;
            evento = std::move(FEventos.front());
            FEventos.pop_front();
        }
        algum = true;
        evento();
    }
}

void TEnvio::AguardaEventos(int Ms) {
    std::unique_lock<std::mutex> lock(FMutexDosEventos);
    if (!FEventos.empty() || Cancelado()) return;
    FHaEventos.wait_for(lock, std::chrono::milliseconds(Ms));
}

// The component's events on a connection's thread become events of the
// send's thread; what is only counted (what the server took) is read there.
void TEnvio::LigaConexao(TConexao& Conexao) {
    TKWFtpPlus& ftp = *Conexao.ftp;
    TConexao* c = &Conexao;
    ftp.SetDuranteAEspera(nullptr);
    ftp.SetAntesDeConectar(nullptr);
    ftp.SetDepoisDeConectar(nullptr);
    ftp.SetAntesDeDesconectar(nullptr);
    ftp.SetDepoisDeDesconectar(nullptr);
    ftp.SetIniciandoUpLoad([this, c](QObject*, QString, std::int32_t) {
        c->confirmado = 0;
        Posta([this, c] {
            if (!c->Ocupada() || c->iniciada || Cancelado()) return;
            c->iniciada = true;
            // The bar spans the parts on the way.
            std::int64_t tamanho = 0;
            for (const auto& outra : FConexoes)
                if (outra->iniciada) tamanho += outra->emEnvio.tamanho;
            emit IniciandoUpLoad(c->emEnvio.local, tamanho);
            MostraProgresso(true);
        });
    });
    ftp.SetDuranteOUpLoad([c](QObject*, QString, std::int32_t total, std::int32_t, std::int32_t, std::int32_t) {
        // What the server has taken, not what was read into the transfer's
        // buffer.
        c->confirmado = std::min<std::int64_t>(c->ftp->TotalConfirmado(), total);
    });
    ftp.SetTerminoDoUpLoad(nullptr);
    ftp.SetGerouErro([this, c](QObject*, QString mensagem) {
        c->falhou = true;
        const QString motivo = c->ftp->MotivoDoUltimoErro();
        const QString detalhe = c->ftp->DetalheDoUltimoErro();
        Posta([this, mensagem, motivo, detalhe] { FalhaNoEnvio(mensagem, motivo, detalhe); });
    });
    const QString conexao = FConexoes.size() > 1 ? QStringLiteral(" (conexão %1)").arg(Conexao.numero) : QString();
    ftp.SetTentandoNovamente([this, conexao](QObject*, QString nome, std::int32_t k, std::int32_t de, QString motivo) {
        Posta([this, conexao, nome, k, de, motivo] {
            const QString texto = QStringLiteral("Reconectando ... tentativa %1 de %2").arg(k).arg(de);
            Registra(QStringLiteral("%1: %2 (%3)%4").arg(texto, SemPasta(nome), motivo, conexao));
            emit TentandoNovamente(nome, k, de, motivo);
        });
    });
    ftp.SetRetomandoUpLoad([this](QObject*, QString nome, std::int32_t posicao) {
        Posta([this, nome, posicao] {
            Registra(QStringLiteral("Retomando o envio de %1 a partir do byte %2").arg(SemPasta(nome)).arg(posicao));
        });
    });
    ftp.SetConferiuTamanho([this](QObject*, QString nome, QString metodo, std::int32_t tamanho) {
        if (metodo == QLatin1String("SIZE")) return;  // the usual check
        Posta([this, nome, metodo, tamanho] {
            if (metodo.isEmpty())
                Registra(QStringLiteral("O servidor não informou o tamanho de %1: vale a confirmação do envio (226)")
                             .arg(SemPasta(nome)));
            else
                Registra(QStringLiteral("Tamanho de %1 conferido por %2: %3 bytes")
                             .arg(SemPasta(nome), metodo)
                             .arg(tamanho));
        });
    });
    ftp.SetAvisou([this](QObject*, QString mensagem) {
        Posta([this, mensagem] { Registra(QStringLiteral("Aviso: %1").arg(mensagem)); });
    });
}

// Another connection: logged in and in the send's folder, or out.
bool TEnvio::ConectaConexao(TConexao& Conexao) {
    Conexao.propria = std::make_unique<TKWFtpPlus>();
    Conexao.ftp = Conexao.propria.get();
    TKWFtpPlus& ftp = *Conexao.ftp;
    ftp.setObjectName(QStringLiteral("KWFtpPlus%1").arg(Conexao.numero));
    FPedido.servidor.Aplica(ftp);
    ftp.SetPedidoDeParada(&FParadaDasConexoes);
    ftp.SetSubstituiArquivos(false);
    if (FLimite) ftp.SetLimiteCompartilhado(FLimite);
    QString motivo;
    ftp.SetGerouErro([&motivo, &ftp](QObject*, QString mensagem) {
        if (!motivo.isEmpty()) return;
        const QString causa = ftp.MotivoDoUltimoErro();
        motivo = causa.isEmpty() ? mensagem : causa;
    });
    const TProxyDoEnvio& proxy = FPedido.proxy;
    if (proxy.habilitado)
        ftp.Conectar(proxy.endereco, proxy.usuario, proxy.senha);
    else
        ftp.Conectar(QString(), QString(), QString());
    if (ftp.EstaConectado()) ftp.TrocaDiretorio(FPastaRemota);
    const bool pronta = ftp.EstaConectado() && ftp.DiretorioAtual() == FPastaRemota;
    if (!pronta) {
        if (ftp.EstaConectado()) ftp.Desconectar();
        if (motivo.isEmpty()) motivo = QStringLiteral("sem acesso à pasta %1").arg(FPastaRemota);
        const int numero = Conexao.numero;
        TConexao* c = &Conexao;
        Posta([this, c, numero, motivo] {
            c->estado = TConexao::TEstado::Fora;
            if (Cancelado() || FConjuntoParado || FConexoesEncerradas) return;
            // Said once: the send goes on with what it has.
            if (FConexoesRecusadas++ == 0)
                Registra(QStringLiteral("Aviso: o servidor não aceitou a conexão %1 (%2); o envio segue com as "
                                        "conexões que tem")
                             .arg(numero)
                             .arg(motivo));
        });
        return false;
    }
    LigaConexao(Conexao);
    return true;
}

void TEnvio::Trabalha(TConexao& Conexao) {
    if (Conexao.numero > 1) {
        if (!ConectaConexao(Conexao)) return;
        TConexao* c = &Conexao;
        Posta([c] {
            if (c->estado == TConexao::TEstado::Conectando) c->estado = TConexao::TEstado::Livre;
        });
    }
    for (;;) {
        TParte parte;
        {
            std::unique_lock<std::mutex> lock(FMutexDosEventos);
            FHaEventos.wait(lock, [&] { return Conexao.temParte || Conexao.encerrar; });
            if (!Conexao.temParte) break;
            parte = Conexao.emEnvio;
            Conexao.temParte = false;
        }
        TFimDaParte fim = TFimDaParte::Falhou;
        try {
            fim = EnviaParte(Conexao, parte);
        } catch (const std::exception& e) {
            // The local part could not be read: the set cannot be whole.
            const QString texto = kw::ExceptionMessage(e);
            Posta([this, texto] { FalhaNoEnvio(texto, QString(), QString()); });
        }
        TConexao* c = &Conexao;
        Posta([this, c, fim] { ParteTerminou(*c, fim); });
    }
    // The first connection is the send's own: it closes it itself.
    if (Conexao.propria && Conexao.propria->EstaConectado()) Conexao.propria->Desconectar();
}

TEnvio::TFimDaParte TEnvio::EnviaParte(TConexao& Conexao, const TParte& Parte) {
    TKWFtpPlus& ftp = *Conexao.ftp;
    Conexao.falhou = false;
    const auto parado = [&] { return Conexao.numero == 1 ? FParada.load() : FParadaDasConexoes.load(); };
    ftp.MandaArquivo(Parte.local, Parte.numero, Parte.de);
    if (parado()) return TFimDaParte::Parada;
    if (Conexao.falhou) return TFimDaParte::Falhou;
    // A part counts as sent only when the server holds it whole.
    const std::int64_t tamanhoRemoto = ftp.TamanhoDoArquivoRemoto(Parte.remoto);
    if (parado()) return TFimDaParte::Parada;
    Posta([this, Parte, tamanhoRemoto] {
        Registra(QStringLiteral("Verificação de %1: %2 bytes locais, %3 no servidor")
                     .arg(SemPasta(Parte.local))
                     .arg(Parte.tamanho)
                     .arg(tamanhoRemoto < 0 ? QStringLiteral("tamanho desconhecido")
                                            : QString::number(tamanhoRemoto)));
    });
    // A server that gives no size at all is taken at its word (its 226), as
    // the component did.
    if (tamanhoRemoto >= 0 && tamanhoRemoto != Parte.tamanho) {
        const QString texto =
            QStringLiteral("O arquivo %1 não foi recebido por inteiro pelo servidor").arg(SemPasta(Parte.local));
        const QString motivo = ftp.MotivoDoUltimoErro();
        const QString detalhe = ftp.DetalheDoUltimoErro();
        Posta([this, texto, motivo, detalhe] { FalhaNoEnvio(texto, motivo, detalhe); });
        return TFimDaParte::Falhou;
    }
    return TFimDaParte::Inteira;
}

void TEnvio::MarcaEmEnvio() {
    QStringList partes;
    for (const auto& c : FConexoes)
        if (c->Ocupada())
            partes << QStringLiteral("%1 (%2 bytes)").arg(SemPasta(c->emEnvio.local)).arg(c->emEnvio.tamanho);
    FRegistro->SetState(QStringLiteral("em envio"),
                        partes.isEmpty() ? QString()
                                         : QStringLiteral("Parte em envio: %1").arg(partes.join(QStringLiteral(", "))));
}

void TEnvio::EntregaParte(TConexao& Conexao, TParte Parte) {
    // The connection's thread waits for temParte: what it reads is set first.
    Conexao.emEnvio = std::move(Parte);
    Conexao.estado = TConexao::TEstado::Ocupada;
    Conexao.iniciada = false;
    Conexao.confirmado = 0;
    const TParte& parte = Conexao.emEnvio;
    FEmCurso << parte.remoto;
    Registra(QStringLiteral("Parte: %1 (%2 bytes)%3")
                 .arg(SemPasta(parte.local))
                 .arg(parte.tamanho)
                 .arg(FConexoes.size() > 1 ? QStringLiteral(" pela conexão %1").arg(Conexao.numero) : QString()));
    MarcaEmEnvio();
    {
        std::lock_guard<std::mutex> lock(FMutexDosEventos);
        Conexao.temParte = true;
    }
    FHaEventos.notify_all();
}

void TEnvio::ParteTerminou(TConexao& Conexao, TFimDaParte Fim) {
    const TParte parte = Conexao.emEnvio;
    Conexao.iniciada = false;
    Conexao.estado = TConexao::TEstado::Livre;
    if (Fim != TFimDaParte::Inteira) {
        // Its names stay in FEmCurso for the clean-up; a part the send
        // stopped itself may have been renamed just before.
        if (Fim == TFimDaParte::Parada && !Cancelado()) FInterrompidas << parte.remoto;
        if (Fim == TFimDaParte::Falhou && !Cancelado() && !FConjuntoParado) {
            // One part failed for good: the set cannot be whole, and the
            // other connections stop.
            FErro = true;
            FConjuntoParado = true;
            FParada = true;
            FParadaDasConexoes = true;
        }
        MarcaEmEnvio();
        return;
    }
    FEnviadas << parte.remoto;
    FBytesInteiros += parte.tamanho;
    FEmCurso.removeAll(parte.remoto);
    MarcaEmEnvio();
    FRegistro->SetState(QStringLiteral("enviadas"),
                        QStringLiteral("Partes já no servidor: %1").arg(FEnviadas.join(QStringLiteral(", "))));
    kw::platform::fs::DeleteFile(parte.local);
    FCompactacao->PartDone();
    // A stopped upload leaves the bar where it stood.
    if (!Cancelado()) {
        emit DuranteOUpLoad(parte.local, parte.tamanho, parte.tamanho, parte.numero, parte.de);
        emit TerminoDoUpLoad(parte.tamanho);
        MostraProgresso(true);
    }
}

// The sending bar: the parts on the way together, what the server has taken
// of them against their sizes; a few updates a second.
void TEnvio::MostraProgresso(bool Agora_) {
    std::int64_t confirmado = 0;
    std::int64_t tamanho = 0;
    const TConexao* ultima = nullptr;
    for (const auto& c : FConexoes) {
        if (!c->iniciada) continue;
        confirmado += std::min<std::int64_t>(c->confirmado.load(), c->emEnvio.tamanho);
        tamanho += c->emEnvio.tamanho;
        if (!ultima || c->emEnvio.numero > ultima->emEnvio.numero) ultima = c.get();
    }
    // The packing's choice of levels follows the link's pace.
    if (FCompactacao) FCompactacao->UploadProgress(FBytesInteiros + confirmado);
    if (!ultima || Cancelado()) return;
    const qint64 agora = Agora();
    if (!Agora_ && (confirmado == FUltimoProgresso || agora - FUltimoInstante < 40)) return;
    FUltimoInstante = agora;
    FUltimoProgresso = confirmado;
    emit DuranteOUpLoad(ultima->emEnvio.local, confirmado, tamanho, ultima->emEnvio.numero, ultima->emEnvio.de);
}

void TEnvio::EncerraConexoes() {
    {
        std::lock_guard<std::mutex> lock(FMutexDosEventos);
        for (auto& c : FConexoes) c->encerrar = true;
    }
    FHaEventos.notify_all();
    for (auto& c : FConexoes)
        if (c->linha.joinable()) c->linha.join();
    // What they said last, then the send's own component is this thread's
    // again.
    ExecutaEventos();
    FConexoes.clear();
    LigaEventos();
}

std::uint8_t TEnvio::EnviaPartes(const QString& Base) {
    using zip::BackgroundZip;
    // An estimate of the number of parts for the sending total line; the
    // archive part, which comes last, tells the true number.
    const std::int64_t limite = FZipSettings.maxPartSize;
    const std::int32_t estimativa =
        limite > 0 ? std::int32_t(std::min<std::int64_t>((FTamanhoTotal + limite - 1) / limite, 9999)) : 1;
    const int quantas = std::max(1, FPedido.servidor.conexoes);
    if (quantas > 1) Registra(QStringLiteral("Conexões simultâneas: até %1").arg(quantas));

    // The first connection is the one that claimed the name; another one
    // logs in, on a thread of its own, when a part waits and every open
    // connection is busy (a small send never opens more than one).
    FConexoes.clear();
    for (int k = 1; k <= quantas; ++k) {
        auto c = std::make_unique<TConexao>();
        c->numero = k;
        if (k == 1) {
            c->ftp = FFtp.get();
            c->estado = TConexao::TEstado::Livre;
        }
        FConexoes.push_back(std::move(c));
    }
    LigaConexao(*FConexoes.front());
    struct Encerra {
        TEnvio* e;
        ~Encerra() {
            // However the parts end, every connection stops and its thread
            // is gone before the send goes on; after a failure or a stop,
            // at once.
            bool livres = true;
            bool conectando = false;
            for (const auto& c : e->FConexoes) {
                livres = livres && !c->Ocupada();
                conectando = conectando || c->estado == TConexao::TEstado::Conectando;
            }
            e->FConexoesEncerradas = true;
            if (!livres) {
                e->FConjuntoParado = true;
                e->FParada = true;
            }
            // One still logging in is of no more use.
            if (!livres || conectando) e->FParadaDasConexoes = true;
            e->EncerraConexoes();
        }
    } encerra{this};
    const auto abre = [this](TConexao& c) {
        if (c.numero > 1) c.estado = TConexao::TEstado::Conectando;
        c.linha = std::thread([this, c = &c] { Trabalha(*c); });
    };
    abre(*FConexoes.front());

    QString pendente;  // a part taken from the packing, waiting for a connection
    bool terminou = false;
    for (;;) {
        ExecutaEventos();
        EntregaCompactacao();
        if (Cancelado()) return kEnvioCancelado;
        if (FConjuntoParado) return kEnvioComErro;
        bool emEnvio = false;
        bool conectando = false;
        TConexao* livre = nullptr;
        for (auto& c : FConexoes) {
            emEnvio = emEnvio || c->Ocupada();
            conectando = conectando || c->estado == TConexao::TEstado::Conectando;
            if (!livre && c->estado == TConexao::TEstado::Livre) livre = c.get();
        }
        if (!livre && !emEnvio && !conectando) {
            // No connection left: none could log in (the first one can
            // only be out after a failure, which ended the loop).
            FalhaNoEnvio(QStringLiteral("Nenhuma conexão com o servidor para enviar as partes"), QString(), QString());
            return kEnvioComErro;
        }
        if (pendente.isEmpty() && !terminou) {
            const BackgroundZip::Next proxima = FCompactacao->TakePart(pendente, 0);
            if (proxima == BackgroundZip::Next::Finished) {
                terminou = true;
            } else if (proxima == BackgroundZip::Next::Failed) {
                if (Cancelado()) return kEnvioCancelado;
                // A set without all its files is no send: what went up goes
                // (taken back with the send's other failures).
                Registra(QStringLiteral("Erro na compactação: %1").arg(FCompactacao->Error()));
                // The status line names what failed (the file, for a listed one).
                MostraNaBarraDeStatus(FCompactacao->Error());
                return kEnvioErroCompactacao;
            }
        }
        if (terminou && pendente.isEmpty() && !emEnvio) {
            RegistraNiveis();
            return kEnvioOk;
        }
        // The archive part goes last, once every other part is whole on the
        // server: who sees it knows the set is complete.
        const bool ultima = !pendente.isEmpty() &&
                            QFileInfo(pendente).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0;
        if (!pendente.isEmpty() && !ultima && !livre && !conectando && FConexoesRecusadas == 0) {
            // One more connection, while the server takes them.
            for (auto& c : FConexoes)
                if (c->estado == TConexao::TEstado::Reserva) {
                    abre(*c);
                    break;
                }
        }
        if (!pendente.isEmpty() && livre && !(ultima && emEnvio)) {
            // The part takes the name the server has free for this send.
            const QString local = QFileInfo(pendente).absolutePath() + QLatin1Char('/') + Base + QLatin1Char('.') +
                                  QFileInfo(pendente).suffix();
            if (local != pendente && !kw::platform::fs::RenameFileNoReplace(pendente, local)) {
                FalhaNoEnvio(QStringLiteral("Não foi possível renomear %1").arg(SemPasta(pendente)), QString(),
                             QString());
                return kEnvioComErro;
            }
            pendente.clear();
            TParte parte;
            parte.local = local;
            parte.remoto = TKWFtpPlus::NomeRemoto(local);
            parte.tamanho = QFileInfo(local).size();
            parte.numero = ++FNumeroDaParte;
            parte.de = ultima ? parte.numero : std::max(estimativa, parte.numero + 1);
            EntregaParte(*livre, std::move(parte));
            continue;
        }
        MostraProgresso(false);
        AguardaEventos(20);
    }
}
