/*
 * Checks how a byte count becomes display text, and where the decimal separator comes from. The
 * table runs each size through the static formatter twice, storing the comma form and deriving the
 * point form from it. The other tests map locale names to a separator and require an instance call
 * to agree with the user's own one.
 */
#include "ftp/KWFtpPlus.h"
#include "platform/regional/Regional.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    std::int64_t size;
    const char* comma;
};

// Two divisors are in play: 1152 / 1024 = 1.125 gives "1,13 Kb", while from 1000000 on the divisor
// is 1000000, so 1048576 gives "1,05 Mb". Negative sizes stay in bytes.
const Case kCases[] = {
    {0, "0 bytes"},           {-5, "-5 bytes"},          {1023, "1023 bytes"},
    {1024, "1,00 Kb"},        {1152, "1,13 Kb"},         {1536, "1,50 Kb"},
    {999999, "976,56 Kb"},    {1000000, "1,00 Mb"},      {1234567, "1,23 Mb"},
    {1048576, "1,05 Mb"},     {1005000, "1,01 Mb"},      {2147483647, "2147,48 Mb"},
    {-2147483647 - 1, "-2147483648 bytes"},
    // 64-bit totals are shown as they are.
    {2147483648LL, "2147,48 Mb"}, {5000000000LL, "5000,00 Mb"},
};

TEST(FormataTamanho, TableWithBothSeparators) {
    for (const Case& c : kCases) {
        const QString comma = QString::fromUtf8(c.comma);
        EXPECT_EQ(TKWFtpPlus::FormataTamanho(c.size, QChar(',')), comma) << c.size;
        QString point = comma;
        // Swapping commas works because the expected texts have no thousands mark.
        point.replace(',', '.');
        EXPECT_EQ(TKWFtpPlus::FormataTamanho(c.size, QChar('.')), point) << c.size;
    }
}

TEST(FormataTamanho, SeparatorFollowsTheLocale) {
    using kw::platform::regional::DecimalSeparatorOfLocale;
    EXPECT_EQ(DecimalSeparatorOfLocale("pt_BR.UTF-8"), QChar(','));
    EXPECT_EQ(DecimalSeparatorOfLocale("en_US.UTF-8"), QChar('.'));
    EXPECT_EQ(DecimalSeparatorOfLocale("de_DE"), QChar(','));
    // No regional separator of its own: the comma.
    EXPECT_EQ(DecimalSeparatorOfLocale("C"), QChar(','));
    EXPECT_EQ(DecimalSeparatorOfLocale("POSIX"), QChar(','));
    EXPECT_EQ(DecimalSeparatorOfLocale(""), QChar(','));
}

TEST(FormataTamanho, InstanceUsesTheUserSeparator) {
    TKWFtpPlus ftp;
    const QChar sep = kw::platform::regional::UserDecimalSeparator();
    EXPECT_EQ(ftp.FormataTamanho(1536), QString("1") + sep + "50 Kb");
}

}  // namespace
