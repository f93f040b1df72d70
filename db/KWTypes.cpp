#include "db/KWTypes.h"

#include "platform/versioninfo/VersionInfo.h"

#include <iterator>

namespace {

struct SistemaName {
    const char* software;
    TKWSystemas sistema;
};

// The "Software" names of the suite's programs, in upper case. The first
// equal row counts.
constexpr SistemaName kSistemas[] = {
    {"KWGESTAO", kwsGestao},
    {"KWFINANCEIRO", kwsFinanceiro},
    {"KWFATURAMENTO", kwsFaturamento},
    {"KWFOLHA", kwsFolha},
    {"KWCOMPRAS", kwsCompras},
    {"KWPORTARIA", kwsPortaria},
    {"KWFARMACIA", kwsFarmacia},
    {"KWLABORATORIO", kwsLaboratorio},
    {"KWAGENDA", kwsAgenda},
    {"KWUPLOAD", kwsUpload},
    {"KWPRONTUARIO", kwsProntuario},
    {"KWSUS", kwsSus},
    {"KWCIH", kwsCih},
    {"KWRELATORIOS", kwsRelatorios},
    {"KWCONFIGURADOR", kwsConfigurador},
    {"KWSERVICOS", kwsNenhum},
    {"KWMONITOR", kwsNenhum},
};
static_assert(std::size(kSistemas) == 17);

// Without leading and trailing characters of codes up to 32.
QString Trim(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32) ++b;
    while (e > b && s.at(e - 1).unicode() <= 32) --e;
    return s.mid(b, e - b);
}

}  // namespace

QString GetVersionInfoSoftware(const QString& FileName) {
    // An absent block, translation or value gives the empty name.
    return Trim(kw::platform::ReadVersionString(FileName, QStringLiteral("Software")).toUpper());
}

TKWSystemas GetSistemaFromFile(const QString& FileName) {
    const QString software = GetVersionInfoSoftware(FileName);
    for (const auto& row : kSistemas)
        if (software == QLatin1String(row.software)) return row.sistema;
    return kwsGestao;
}
