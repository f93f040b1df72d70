#include "ftp/KWFtpPlus.h"

#include "platform/ui/Regional.h"

namespace {

// numerator / denominator with two decimals, the last rounded half away from
// zero, computed exactly on integers (numerator >= 0).
QString TwoDecimals(std::int64_t numerator, std::int64_t denominator, QChar separator) {
    const __int128 scaled = static_cast<__int128>(numerator) * 200 + denominator;
    const std::int64_t hundredths = static_cast<std::int64_t>(scaled / (2 * static_cast<__int128>(denominator)));
    return QStringLiteral("%1%2%3")
        .arg(hundredths / 100)
        .arg(separator)
        .arg(hundredths % 100, 2, 10, QChar('0'));
}

}  // namespace

TKWFtpPlus::TKWFtpPlus(QObject* AOwner) : QObject(AOwner) {}

QString TKWFtpPlus::FormataTamanho(std::int64_t Tamanho) const {
    return FormataTamanho(Tamanho, kw::platform::ui::UserDecimalSeparator());
}

QString TKWFtpPlus::FormataTamanho(std::int64_t Tamanho, QChar DecimalSeparator) {
    if (Tamanho >= 1000000) return TwoDecimals(Tamanho, 1000000, DecimalSeparator) + QStringLiteral(" Mb");
    if (Tamanho < 1024) return QStringLiteral("%1 bytes").arg(Tamanho);
    return TwoDecimals(Tamanho, 1024, DecimalSeparator) + QStringLiteral(" Kb");
}
