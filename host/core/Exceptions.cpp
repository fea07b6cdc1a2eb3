/*
 * Builds the text each error carries and raises the assertion and abort errors; the destructors
 * are defined here so that compilers following the Itanium ABI emit each class's vtable and type
 * information once.
 */
#include "host/core/Exceptions.h"

namespace vorn {

Exception::Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
Exception::~Exception() = default;

EAbort::EAbort() : Exception("Operation aborted") {}
EAbort::~EAbort() = default;

EAssertionFailed::EAssertionFailed(const std::string& message, const std::string& unitPath,
                                   int32_t line)
    : Exception(message + " (" + unitPath + ", line " + std::to_string(line) + ")"),
      assertMessage_(message),
      unitPath_(unitPath),
      line_(line) {}
EAssertionFailed::~EAssertionFailed() = default;

EIntfCastError::~EIntfCastError() = default;
EConvertError::~EConvertError() = default;
EOutOfMemory::~EOutOfMemory() = default;
ETextConversionError::~ETextConversionError() = default;
EDQEError::~EDQEError() = default;

// The position is not added to the message, so a handler must read Position() to show it.
EDQEExprError::EDQEExprError(const std::string& message, int32_t position)
    : EDQEError(message), position_(position) {}
EDQEExprError::~EDQEExprError() = default;

EDQEFileError::~EDQEFileError() = default;

void Assert(bool condition, const char* unitPath, int32_t line) {
    if (!condition) throw EAssertionFailed(kAssertionFailure, unitPath, line);
}

void Assert(bool condition, const std::string& message, const char* unitPath, int32_t line) {
    // The caller composes the message even when the condition holds.
    if (!condition) throw EAssertionFailed(message, unitPath, line);
}

// A handler for Exception catches this too, so one for EAbort must come first.
void Abort() { throw EAbort(); }

}  // namespace vorn
