#include "ftp/LimiteDeEnvio.h"

#include <algorithm>
#include <cmath>

namespace {

// What may build up: a fifth of a second's bytes, at least two blocks of
// the component's buffer, so that a slow cap still moves whole blocks.
constexpr std::int64_t kReservaMinima = 16 * 1024;

}  // namespace

TLimiteDeEnvio::TLimiteDeEnvio(std::int64_t BytesPorSegundo, Agora Agora)
    : FTaxa(std::max<std::int64_t>(BytesPorSegundo, 1)),
      FReserva(std::max<std::int64_t>(FTaxa / 5, kReservaMinima)),
      FAgora(std::move(Agora)),
      FUltimo(FAgora()) {}

std::int64_t TLimiteDeEnvio::Toma(std::int64_t Quer, std::int64_t Bloco, std::chrono::milliseconds* Espera) {
    std::lock_guard<std::mutex> lock(FMutex);
    const Relogio::time_point agora = FAgora();
    const double segundos = std::chrono::duration<double>(agora - FUltimo).count();
    if (segundos > 0) {
        FDisponivel = std::min<double>(double(FReserva), FDisponivel + segundos * double(FTaxa));
        FUltimo = agora;
    }
    std::int64_t pode = std::min<std::int64_t>(Quer, std::int64_t(FDisponivel));
    if (Bloco > 0 && pode >= Bloco) pode -= pode % Bloco;
    // A block waits until it can go whole, unless it is all that is asked.
    const std::int64_t minimo = std::min<std::int64_t>(Quer, Bloco > 0 ? Bloco : 1);
    if (pode < minimo || pode <= 0) {
        if (Espera) {
            const double falta = double(std::max<std::int64_t>(minimo, 1)) - FDisponivel;
            *Espera = std::chrono::milliseconds(
                std::max<std::int64_t>(1, std::int64_t(std::ceil(falta * 1000.0 / double(FTaxa)))));
        }
        return 0;
    }
    FDisponivel -= double(pode);
    if (Espera) *Espera = std::chrono::milliseconds(0);
    return pode;
}
