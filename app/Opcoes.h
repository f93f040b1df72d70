#pragma once
// The command line. The program takes no argument besides --help (-h) and
// --version (-V), which are answered before anything else: no hand-over list
// is looked at and Qt is not started. Any other argument is refused.

#include <cstdio>
#include <optional>

// Exit status of a start with an argument the program does not know.
inline constexpr int kSaidaOpcaoDesconhecida = 9;

// Answers the command line: the usage text or the version on Saida (status 0),
// or a refusal on Erros (kSaidaOpcaoDesconhecida) when any argument is not one
// of the options; nothing when there is no argument and the program goes on.
// With several options the first one is answered.
std::optional<int> TrataOpcoes(int argc, const char* const* argv, std::FILE* Saida = stdout,
                               std::FILE* Erros = stderr);
