// Errors of the host, the engine and the plug-in. Every error derives from
// Exception and carries a readable message; a host shows the message, except
// for EAbort, which ends an operation silently.
//
// Implemented here (host/core/Exceptions.cpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/core/RuntimeApi.h"

namespace vorn {

class VORN_API Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message);
    ~Exception() override;
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

// A silent abort: the operation ends and nothing is shown.
class VORN_API EAbort : public Exception {
public:
    EAbort();
    ~EAbort() override;
};

// A broken invariant: message, the unit's source path and the line that the
// system defines for the check.
class VORN_API EAssertionFailed : public Exception {
public:
    EAssertionFailed(const std::string& message, const std::string& unitPath, int32_t line);
    ~EAssertionFailed() override;
    const std::string& AssertMessage() const { return assertMessage_; }
    const std::string& UnitPath() const { return unitPath_; }
    int32_t Line() const { return line_; }

private:
    std::string assertMessage_;
    std::string unitPath_;
    int32_t line_;
};

// An `as` cast to an interface the object does not support.
class VORN_API EIntfCastError : public Exception {
public:
    using Exception::Exception;
    ~EIntfCastError() override;
};

// A value that cannot be converted to the requested kind.
class VORN_API EConvertError : public Exception {
public:
    using Exception::Exception;
    ~EConvertError() override;
};

// Memory ran out: what was being done when it did, told as the host's other
// errors are (the language's std::bad_alloc names nothing).
class VORN_API EOutOfMemory : public Exception {
public:
    using Exception::Exception;
    ~EOutOfMemory() override;
};

// Text that cannot be converted between UTF-8 and GBK.
class VORN_API ETextConversionError : public Exception {
public:
    using Exception::Exception;
    ~ETextConversionError() override;
};

// Misuse of the data-model engine or a refused change.
class VORN_API EDQEError : public Exception {
public:
    using Exception::Exception;
    ~EDQEError() override;
};

// Text that is not a valid expression, filter or query; says where.
class VORN_API EDQEExprError : public EDQEError {
public:
    EDQEExprError(const std::string& message, int32_t position);
    ~EDQEExprError() override;
    // Byte offset into the text, 0-based.
    int32_t Position() const { return position_; }

private:
    int32_t position_;
};

// A model file that cannot be read or written; names the file and the place.
class VORN_API EDQEFileError : public EDQEError {
public:
    using EDQEError::EDQEError;
    ~EDQEFileError() override;
};

inline constexpr const char* kAssertionFailure = "Assertion failure";

// Raises EAssertionFailed("Assertion failure", unitPath, line) unless condition holds.
VORN_API void Assert(bool condition, const char* unitPath, int32_t line);
// The same with a composed message.
VORN_API void Assert(bool condition, const std::string& message, const char* unitPath,
                     int32_t line);

// A value that can be compared with nullptr: an interface pointer, a raw or
// smart pointer.
template <class P>
concept PointerLike = requires(const P& p) {
    { p == nullptr } -> std::convertible_to<bool>;
};

// Raises EAssertionFailed("Assertion failure", unitPath, line) unless pointer
// is assigned.
template <PointerLike P>
void Assert(const P& pointer, const char* unitPath, int32_t line) {
    Assert(!(pointer == nullptr), unitPath, line);
}
// The same with a composed message.
template <PointerLike P>
void Assert(const P& pointer, const std::string& message, const char* unitPath, int32_t line) {
    Assert(!(pointer == nullptr), message, unitPath, line);
}

[[noreturn]] VORN_API void Abort();

}  // namespace vorn
