#pragma once
// The suite's connection profiles, kept in "connections.ini" in the program's
// folder: sections "kws" (the suite's own database), "sus" and "cih".

#include "db/KWTypes.h"

#include <QObject>
#include <QString>

class TKWCprInfo : public QObject {
    Q_OBJECT
public:
    explicit TKWCprInfo(QObject* AOwner = nullptr);

    // Reading gives the section's profile, read from the file while the cached
    // one names no server version; writing replaces the cache, not the file.
    TDatabaseParams databaseKwentra();
    void setDatabaseKwentra(const TDatabaseParams& value) { fgetDatabaseKwentra = value; }
    TDatabaseParams databaseSUS();
    void setDatabaseSUS(const TDatabaseParams& value) { fgetDatabaseSUS = value; }
    TDatabaseParams databaseCIH();
    void setDatabaseCIH(const TDatabaseParams& value) { fgetDatabaseCIH = value; }

    // Writes "kws" in full, and "sus" and "cih" only when their profile names
    // a server version. The caches stay as they are. Raises EIniFileException.
    void SetDatabases(const TDatabaseParams& dbKwentra, const TDatabaseParams& dbSUS, const TDatabaseParams& dbCIH);

    // Full name of the profiles file.
    static QString FileName();

private:
    void LoadDatabaseParams(const QString& Section, TDatabaseParams& Params);

    TDatabaseParams fgetDatabaseCIH;
    TDatabaseParams fgetDatabaseSUS;
    TDatabaseParams fgetDatabaseKwentra;
};
