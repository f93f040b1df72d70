/*
 * Finds the user's settings file and reads the proxy from it without writing anything. Each key
 * has a default, so a missing one gives a disabled proxy or an empty field.
 */
#include "app/ConfiguracaoLocal.h"

#include "platform/dataprotect/DataProtect.h"
#include "platform/inifile/IniFile.h"

#include <QStandardPaths>

using namespace configuracao_local;

QString ArquivoDeConfiguracaoLocal() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kwentra/kwUpload.kws.cnf");
}

TProxyDoEnvio LeProxyDoUsuario() {
    const kw::platform::IniFile ini(ArquivoDeConfiguracaoLocal());
    TProxyDoEnvio proxy;
    proxy.habilitado = ini.ReadBool(kSecaoProxy, kChaveHabilitado, false);
    proxy.endereco = ini.ReadString(kSecaoProxy, kChaveEndereco, QString()).trimmed();
    proxy.usuario = ini.ReadString(kSecaoProxy, kChaveUsuario, QString()).trimmed();
    // Trimmed after the protection is undone, so blanks around the password itself are dropped.
    proxy.senha =
        kw::platform::dataprotect::UnprotectText(ini.ReadString(kSecaoProxy, kChaveSenha, QString())).trimmed();
    return proxy;
}
