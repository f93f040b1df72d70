#pragma once
// Types shared by the suite's database parts: the connection profile record,
// its enumerations, and the suite program that an executable declares itself
// to be.

#include <QString>
#include <cstdint>

enum TTypeServer : std::uint8_t { ttsLocal = 0, ttsRemote = 1 };

// tsvUnknown marks a profile that is not to be used. The field holds the low
// eight bits of what the profile file says, so values beyond the named ones
// occur.
enum TDatabaseServerVersion : std::uint8_t { tsvUnknown = 0, tsvFirebird15 = 1, tsvFirebird25 = 2 };

// The programs of the suite. The ordinal is what the database stores.
enum TKWSystemas : std::uint8_t {
    kwsNenhum = 0,
    kwsGestao = 1,
    kwsFinanceiro = 2,
    kwsEstoque = 3,
    kwsFaturamento = 4,
    kwsContabil = 5,
    kwsFolha = 6,
    kwsFiscal = 7,
    kwsCompras = 8,
    kwsPortaria = 9,
    kwsFarmacia = 10,
    kwsLaboratorio = 11,
    kwsAgenda = 12,
    kwsUpload = 13,
    kwsProntuario = 14,
    kwsSus = 15,
    kwsCih = 16,
    kwsRelatorios = 17,
    kwsConfigurador = 18,
};

struct TDatabaseParams {
    bool isConfigured = false;
    TTypeServer serverType = ttsLocal;
    QString host;
    std::int32_t portNumber = 0;
    QString path;
    QString user;
    QString password;
    QString charset;
    TDatabaseServerVersion serverVersion = tsvUnknown;

    bool operator==(const TDatabaseParams&) const = default;
};

// The "Software" value of the file's version block, upper case and trimmed;
// empty when the file has none.
QString GetVersionInfoSoftware(const QString& FileName);

// The suite program the file declares itself to be; ordinal 1 when its
// "Software" value names none.
TKWSystemas GetSistemaFromFile(const QString& FileName);
