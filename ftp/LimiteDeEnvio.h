#pragma once
// One upload speed cap shared by several components (several connections of
// one send): together they hand over at most the cap's bytes a second, on
// average over a fraction of a second. Each component asks for the bytes of
// its next block before it hands them over; any thread may ask.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

class TLimiteDeEnvio {
public:
    using Relogio = std::chrono::steady_clock;
    using Agora = std::function<Relogio::time_point()>;

    // BytesPorSegundo: the cap of the sum (at least 1); Agora: the clock (a
    // test gives its own).
    explicit TLimiteDeEnvio(std::int64_t BytesPorSegundo, Agora Agora = Relogio::now);

    // Up to Quer bytes that may go now, in whole multiples of Bloco where
    // the allowance holds one (else what it holds); 0 when none may go yet,
    // then *Espera tells how long until some may.
    std::int64_t Toma(std::int64_t Quer, std::int64_t Bloco, std::chrono::milliseconds* Espera);

    std::int64_t BytesPorSegundo() const { return FTaxa; }

private:
    const std::int64_t FTaxa;
    const std::int64_t FReserva;  // the most that may build up while nobody sends
    const Agora FAgora;
    std::mutex FMutex;
    double FDisponivel = 0;
    Relogio::time_point FUltimo;
};
