#pragma once
// Per-user protection of short secrets kept in settings files (the proxy
// password), in place of the Windows data-protection functions.
//
// A value is sealed with libsodium's secretbox (XSalsa20-Poly1305) under a
// random key of the user's own, kept in a key file readable and writable by
// its owner only and created the first time a value is protected. The sealed
// value is stored as text:
//
//     "kwdp1:" + base64(nonce || sealed bytes)
//
// The marker tells it from a clear value: loading gives back a clear value
// (as settings files written before the protection hold it) unchanged. A
// sealed value that cannot be opened (sealed with another user's key, the
// key file lost or replaced, the text damaged) loads as empty text.

#include <QString>

namespace kw::platform::dataprotect {

// The text that starts every protected value.
inline constexpr const char* kMarker = "kwdp1:";

// The current user's key file: $XDG_CONFIG_HOME/kwentra/kwentra.key
// (~/.config/kwentra/ when XDG_CONFIG_HOME is not set).
QString DefaultKeyFile();

class DataProtector {
public:
    explicit DataProtector(QString keyFile = DefaultKeyFile());

    const QString& KeyFile() const { return keyFile_; }

    // The protected text form of a value. Creates the key file (and its
    // folder, owner only) when there is none. Raises kw::EInOutError when the
    // key file cannot be created or read, or is not the user's own key file.
    QString Protect(const QString& clearText) const;

    // The clear text of a stored value: a protected value opened with the
    // key, a clear value unchanged, empty text when a protected value cannot
    // be opened. Never creates the key file and never raises.
    QString Unprotect(const QString& stored) const;

    static bool IsProtected(const QString& stored);

private:
    QString keyFile_;
};

// Shorthands with the current user's key file.
QString ProtectText(const QString& clearText);
QString UnprotectText(const QString& stored);

}  // namespace kw::platform::dataprotect
