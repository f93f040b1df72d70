#pragma once
// The user's send lock: one send of the user at a time talks to the server.
// The lock file lives beside the send log (the same place for every run of
// the user, whatever its environment); when that folder cannot be written,
// in the user's runtime folder ($XDG_RUNTIME_DIR), else in a folder of the
// user's own under /tmp.

#include <QString>
#include <QStringList>

class TTravaDeEnvio {
public:
    TTravaDeEnvio() = default;
    ~TTravaDeEnvio() { Libera(); }
    TTravaDeEnvio(const TTravaDeEnvio&) = delete;
    TTravaDeEnvio& operator=(const TTravaDeEnvio&) = delete;

    // Opens the lock file; false when no place works (Falhas then says why
    // for each place).
    bool Abre(QStringList& Falhas);
    // Takes the lock without waiting; false while another send holds it.
    bool Tenta();
    // Closes the file, which releases the lock.
    void Libera();
    const QString& Arquivo() const { return FArquivo; }

private:
    int FDescritor = -1;
    QString FArquivo;
};
