// runtime_error.h - the failures that the runtime raises instead of
// returning (a failed file step of the installer, the archive size query, the
// shell link object), and the French texts they are reported with. They end
// at the installer's top level in the fatal error report. Shared by both
// platforms: it is the runtime's own logic, not a system service.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

struct RuntimeError {
    const char* Kind;     // error kind name: "EInOutError", "EOleSysError", ...
    std::string Message;  // Windows-1252 text, without the final period
    const void* Address;  // code address where the failure was raised
};

// The runtime's message for a file error code: "Fichier introuvable" for 2,
// ..., "Erreur E/S %d" for codes without a message of their own.
std::string InOutErrorMessage(uint32_t code);

// Raises an EInOutError with the message for code.
[[noreturn]] void RaiseInOutError(uint32_t code);
// Raises a failure of the given kind with the given message.
[[noreturn]] void RaiseError(const char* kind, const std::string& message);

}  // namespace Platform
