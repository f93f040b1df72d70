#pragma once
// The hand-over list "kwupload.lst.cnf": one path per line, in the working
// folder; its presence at start makes the run unattended.

#include <QString>
#include <QStringList>

// Lines of a hand-over list, decoded line by line (a byte-order mark selects
// UTF-8 or UTF-16 for the whole text; without one each line's bytes are the
// path as it stands on disk); the empty lines are left out. Raises
// EInOutError when the list cannot be read, and refuses anything but a
// regular file before reading it.
QStringList LeListaDeEnvio(const QString& Arquivo);
// Why a line of the list names no file that can be sent; empty when it
// names one.
QString MotivoParaIgnorar(const QString& Linha);
