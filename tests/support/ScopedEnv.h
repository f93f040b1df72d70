#pragma once
// An environment variable set for a scope: the destructor gives it back its
// earlier value, or unsets it when it was not set.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace kw::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name_, QFile::encodeName(value));
    }
    ~ScopedEnv() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

}  // namespace kw::test
