#pragma once
// What the send's thread and the threads of its connections share (see
// EnvioDasPartes.cpp); internal to the send.

#include "send/Envio.h"

#include "ftp/KWFtpPlus.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// One part, as the send hands it to a connection.
struct TEnvio::TParte {
    QString local;
    QString remoto;
    std::int64_t tamanho = 0;
    std::int32_t numero = 0;
    std::int32_t de = 0;
};

// One connection of the send. The first is the send's own component
// (FFtp), which made the claim; the others log in on their own threads.
// Under FMutexDosEventos: temParte and encerrar (the handing over); the
// rest belongs to the send's thread, but for emEnvio, which the connection's
// thread reads once a part is handed over (and the send's thread leaves as
// it is until the part has ended).
struct TEnvio::TConexao {
    // Reserva: not opened yet (a connection opens when a part waits for
    // one and every other is busy).
    enum class TEstado { Reserva, Conectando, Livre, Ocupada, Fora };
    int numero = 1;
    TKWFtpPlus* ftp = nullptr;
    std::unique_ptr<TKWFtpPlus> propria;
    std::thread linha;
    TEstado estado = TEstado::Reserva;
    bool temParte = false;  // a part handed over, not yet taken up by the thread
    bool encerrar = false;
    // The part under way (or the last one).
    TParte emEnvio;
    bool iniciada = false;  // the upload of the part under way began (the bar counts it)
    // What the server has taken of the part under way (the thread writes).
    std::atomic<std::int64_t> confirmado{0};
    // The connection's thread only: the component reported an error.
    bool falhou = false;

    bool Ocupada() const { return estado == TEstado::Ocupada; }
};
