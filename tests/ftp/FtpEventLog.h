/*
 * Hooks handlers into a component from the constructor, turns each firing into a line appended to
 * one list, and checks on the way that the sender is the component. Tests compare the list as a
 * whole, filter the error texts out of it, or clear it before the next step. The handlers hold the
 * addresses of the log and of the component, so a log must stay where it was built and live as
 * long as events can fire.
 */
#pragma once
// Records every event of a TKWFtpPlus as one line of text, in firing order:
//   "AntesDeConectar", "DepoisDeConectar true", "GerouErro <text>",
//   "IniciandoUpLoad <name> <size>", "DuranteOUpLoad <name> <total> <size> <n> <of>",
//   "TerminoDoUpLoad <total>", and the same for the download events;
//   "TentandoNovamente <name> <attempt> <of>", "RetomandoUpLoad <name> <offset>".

#include <QString>
#include <QStringList>
#include <ostream>

#include "ftp/KWFtpPlus.h"

// Readable QString values in gtest's messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kw::test {

class FtpEventLog {
public:
    explicit FtpEventLog(TKWFtpPlus& ftp, bool withProgress = true) {
        ftp.SetAntesDeConectar([this, &ftp](QObject* s) { Add(s, &ftp, QStringLiteral("AntesDeConectar")); });
        ftp.SetDepoisDeConectar([this, &ftp](QObject* s, bool c) {
            Add(s, &ftp, QStringLiteral("DepoisDeConectar ") + (c ? "true" : "false"));
        });
        ftp.SetAntesDeDesconectar([this, &ftp](QObject* s) { Add(s, &ftp, QStringLiteral("AntesDeDesconectar")); });
        ftp.SetDepoisDeDesconectar([this, &ftp](QObject* s) { Add(s, &ftp, QStringLiteral("DepoisDeDesconectar")); });
        ftp.SetGerouErro([this, &ftp](QObject* s, QString m) { Add(s, &ftp, QStringLiteral("GerouErro ") + m); });
        ftp.SetIniciandoUpLoad([this, &ftp](QObject* s, QString n, std::int32_t t) {
            Add(s, &ftp, QStringLiteral("IniciandoUpLoad %1 %2").arg(n).arg(t));
        });
        ftp.SetTerminoDoUpLoad(
            [this, &ftp](QObject* s, std::int32_t t) { Add(s, &ftp, QStringLiteral("TerminoDoUpLoad %1").arg(t)); });
        ftp.SetIniciandoDownload([this, &ftp](QObject* s, QString n, std::int32_t t) {
            Add(s, &ftp, QStringLiteral("IniciandoDownload %1 %2").arg(n).arg(t));
        });
        ftp.SetTerminoDoDownload(
            [this, &ftp](QObject* s, std::int32_t t) { Add(s, &ftp, QStringLiteral("TerminoDoDownload %1").arg(t)); });
        // The last argument, the reason for the new attempt, is left out of the line. A test that
        // needs it sets its own handler.
        ftp.SetTentandoNovamente([this, &ftp](QObject* s, QString n, std::int32_t k, std::int32_t of, QString) {
            Add(s, &ftp, QStringLiteral("TentandoNovamente %1 %2 %3").arg(n).arg(k).arg(of));
        });
        ftp.SetRetomandoUpLoad([this, &ftp](QObject* s, QString n, std::int32_t p) {
            Add(s, &ftp, QStringLiteral("RetomandoUpLoad %1 %2").arg(n).arg(p));
        });
        // Progress fires per block, so a log built with withProgress false stays short for large
        // files.
        if (withProgress) {
            ftp.SetDuranteOUpLoad(
                [this, &ftp](QObject* s, QString n, std::int32_t t, std::int32_t z, std::int32_t k, std::int32_t of) {
                    Add(s, &ftp, QStringLiteral("DuranteOUpLoad %1 %2 %3 %4 %5").arg(n).arg(t).arg(z).arg(k).arg(of));
                });
            ftp.SetDuranteODownload(
                [this, &ftp](QObject* s, QString n, std::int32_t t, std::int32_t z, std::int32_t k, std::int32_t of) {
                    Add(s, &ftp, QStringLiteral("DuranteODownload %1 %2 %3 %4 %5").arg(n).arg(t).arg(z).arg(k).arg(of));
                });
        }
    }

    const QStringList& lines() const { return lines_; }
    void clear() { lines_.clear(); }
    // The GerouErro texts only.
    QStringList errors() const {
        // mid(10) cuts off "GerouErro " with its space: "GerouErro abc" gives "abc".
        QStringList out;
        for (const QString& l : lines_)
            if (l.startsWith(QLatin1String("GerouErro "))) out << l.mid(10);
        return out;
    }
    // Covers the whole life of the log: clear() empties the lines but does not reset this answer.
    bool senderWasAlwaysTheComponent() const { return senderOk_; }

private:
    // The comparison is by address. One wrong sender turns the flag off for good, and the line is
    // recorded all the same, so a sequence check still sees it.
    void Add(QObject* sender, TKWFtpPlus* ftp, const QString& line) {
        if (sender != ftp) senderOk_ = false;
        lines_ << line;
    }
    QStringList lines_;
    bool senderOk_ = true;
};

}  // namespace kw::test
