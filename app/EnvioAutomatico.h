#pragma once
// The unattended run: a hand-over list "kwupload.lst.cnf" in the working
// folder at start. The run claims the list, reads it, renames it with a
// time stamp, sends the files it names (TEnvio), writes one log block with
// its exit status, and ends. Nobody is waited for: with a window, boxes close
// by themselves after "MessageTimeout" (kwupload.ini beside the executable,
// section "unattended", seconds, default 60); without a display there is no
// window at all, and what would be a box goes to standard error and the log
// at once.

#include "send/Envio.h"

#include <QObject>
#include <QStringList>

#include <exception>
#include <memory>

class TfrmPrincipal;

class TEnvioAutomatico : public QObject {
    Q_OBJECT
public:
    // Janela: the window that shows the run; null without a display.
    explicit TEnvioAutomatico(TfrmPrincipal* Janela, QObject* Parent = nullptr);
    ~TEnvioAutomatico() override;

    // Exit statuses of the run besides the send's result codes.
    static constexpr int kSaidaNadaAEnviar = 4;
    static constexpr int kSaidaComLinhasIgnoradas = 5;  // sent, but some lines named no file
    static constexpr int kSaidaNaoIniciou = 6;          // the run could not start the send
    static constexpr int kSaidaSemTela = 8;             // an interactive start without a display
    static constexpr const char* kListaDeEnvio = "kwupload.lst.cnf";

    // Whether the working folder holds a hand-over list.
    static bool HaListaDeEnvio();
    // The longest time, in milliseconds, that the run waits for a person.
    static int TempoDeEspera();

    // Reads the list and starts the send; the run ends (Encerrado, then the
    // application quits) after it, or at once when there is nothing to send.
    void Executa();
    // Cancels the send under way, from the window's question.
    void Cancela();
    bool Enviando() const { return FLinha != nullptr && !FTerminado; }
    // The run's exit status so far.
    int CodigoDeSaida() const { return FCodigoDeSaida; }
    const QStringList& LinhasIgnoradas() const { return FLinhasIgnoradas; }
    // Waits at most Ms for the send's thread; false when it still runs.
    bool AguardaEnvio(int Ms);
    // The send's thread is left running (the program ends its own way).
    void AbandonaEnvio();
    // The run's log block, for a start that failed before Executa.
    std::shared_ptr<kw::platform::log::LogBlock> Registro() const { return FRegistro; }

signals:
    void Encerrado(int Codigo);

private:
    void Registra(const QString& Texto);
    // A box where there is a window; standard error and the log where not.
    void Mostra(const QString& Texto);
    void Encerra(int Codigo, bool AposEspera = false);
    // What stopped the run before the send: a log line (Linha with the
    // error's text), the text shown, and the end with Codigo.
    void Falha(const QString& Linha, const std::exception& Erro, int Codigo);
    void EnvioTerminou(int Codigo, const QString& Motivo);
    void Conclui();

    TfrmPrincipal* FJanela;
    std::shared_ptr<kw::platform::log::LogBlock> FRegistro;
    std::unique_ptr<TLinhaDoEnvio> FLinha;
    bool FTerminado = false;
    bool FEncerrado = false;
    int FCodigoDeSaida = kSaidaNaoIniciou;
    QStringList FLinhasIgnoradas;
    int FTravaDaLista = -1;  // descriptor holding the lock on the list
};
