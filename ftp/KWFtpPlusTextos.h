#pragma once
// What the component's files share: its message texts (those of the faults
// it reports besides the suite's own: refused or broken transfers, names and
// sizes it cannot move) and the limit of its event sizes.

#include "ftp/KWFtpPlus.h"

#include <QString>
#include <cstdint>

namespace kw::ftp::detail {

// The component's message texts, then those of the faults it reports
// besides: refused or broken transfers, names and sizes it cannot move.
inline constexpr const char* kSemInternet = "Você não está conectado na internet.";
inline constexpr const char* kNaoConectado = "Não conectado no endereco '%1'.";
inline constexpr const char* kDiretorioInvalido = "O Diretório '%1' é inválido.";
inline constexpr const char* kErroCriarDiretorio = "Erro ao criar o diretorio '%1'.";
inline constexpr const char* kErroExcluirArquivo = "Erro ao excluir o arquivo '%1'.";
inline constexpr const char* kNaoAbriuLocal = "Não foi possível abrir o arquivo '%1'.";
inline constexpr const char* kNaoAbriuRemoto = "O Arquivo '%1' não pode ser aberto.";
inline constexpr const char* kNaoCriouLocal = "Não foi possível criar o arquivo '%1'.";
inline constexpr const char* kNaoCriouRemoto = "Não foi possível criar o arquivo '%1' no servidor.";
inline constexpr const char* kEnvioIncompleto = "O envio do arquivo '%1' não foi concluído.";
inline constexpr const char* kRecebimentoIncompleto = "O recebimento do arquivo '%1' não foi concluído.";
inline constexpr const char* kNomeInvalido = "O nome '%1' não é um nome de arquivo válido.";
inline constexpr const char* kGrandeDemais = "O arquivo '%1' tem 2 GB ou mais e não pode ser transferido.";
inline constexpr const char* kProxyFalhou = "Não foi possível conectar ao proxy '%1'.";
inline constexpr const char* kTamanhoDiferente = "o servidor tem %1 de %2 bytes";
inline constexpr const char* kErroExcluirDiretorio = "Erro ao excluir o diretorio '%1'.";
inline constexpr const char* kJaExiste = "O arquivo '%1' já existe no servidor e não foi substituído.";
inline constexpr const char* kRenomeRecusado =
    "O servidor recusou renomear '%1': nesta sessão os arquivos vão direto com o nome final, sem '.part'.";
inline constexpr const char* kIncompletoExcluido = "O arquivo incompleto '%1' foi excluído do servidor.";
inline constexpr const char* kIncompletoFicou = "O arquivo incompleto '%1' ficou no servidor: a conexão não voltou.";

inline QString Texto(const char* text, const QString& arg) {
    return QString::fromUtf8(text).arg(arg);
}

// Sizes and totals of the events are 32-bit: files below 2 GiB.
inline constexpr std::int64_t kLimite = TKWFtpPlus::kTamanhoMaximo;

}  // namespace kw::ftp::detail
