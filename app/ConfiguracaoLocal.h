#pragma once
// The user's proxy settings file "kwUpload.kws.cnf" in
// $XDG_CONFIG_HOME/kwentra/, section "proxy"; the password in it is
// protected with the user's key.

#include "send/Envio.h"

#include <QString>

namespace configuracao_local {
inline const QString kSecaoProxy = QStringLiteral("proxy");
inline const QString kChaveHabilitado = QStringLiteral("enabled");
inline const QString kChaveEndereco = QStringLiteral("address-port");
inline const QString kChaveUsuario = QStringLiteral("user");
inline const QString kChaveSenha = QStringLiteral("password");
}  // namespace configuracao_local

// Full name of the settings file.
QString ArquivoDeConfiguracaoLocal();
// The proxy as the file gives it, for a send that has no window's fields
// (nothing is written). A file that cannot be read gives no proxy.
TProxyDoEnvio LeProxyDoUsuario();
