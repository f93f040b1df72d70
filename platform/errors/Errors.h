#pragma once
// The errors the program raises instead of reporting: input/output, database,
// conversion and INI-write failures. Each carries its message; an input/output
// error also carries the operating system's error code.

#include <QString>
#include <stdexcept>

namespace kw {

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const noexcept { return message_; }

private:
    QString message_;
};

class EInOutError : public Exception {
public:
    EInOutError(const QString& message, int errorCode) : Exception(message), errorCode_(errorCode) {}
    int ErrorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// The message of any exception, as the general error handler shows it.
inline QString ExceptionMessage(const std::exception& e) {
    if (auto* k = dynamic_cast<const Exception*>(&e)) return k->Message();
    return QString::fromLocal8Bit(e.what());
}

}  // namespace kw
