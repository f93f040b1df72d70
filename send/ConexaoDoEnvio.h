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
// Under FMutexDosEventos: temParte, parte, encerrar (the handing over);
// estado, emEnvio and ocupada belong to the send's thread.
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
    TParte parte;           // the part handed over (read by the thread once taken up)
    // The part under way as this (the send's) thread sees it.
    TParte emEnvio;
    bool ocupada = false;
    bool iniciada = false;  // the upload of the part under way began (the bar counts it)
    // What the server has taken of the part under way (the thread writes).
    std::atomic<std::int64_t> confirmado{0};
    // The connection's thread only: the component reported an error.
    bool falhou = false;
};

