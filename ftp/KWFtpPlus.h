#pragma once
// The suite's FTP transfer component.

#include <QChar>
#include <QObject>
#include <QString>
#include <cstdint>

class TKWFtpPlus : public QObject {
    Q_OBJECT
public:
    explicit TKWFtpPlus(QObject* AOwner = nullptr);

    // Short text of a size in bytes ("1023 bytes", "1,50 Kb", "2147,48 Mb"),
    // with the user's decimal separator.
    QString FormataTamanho(std::int64_t Tamanho) const;
    // The same with a given decimal separator.
    static QString FormataTamanho(std::int64_t Tamanho, QChar DecimalSeparator);
};
