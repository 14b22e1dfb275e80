// runtime_error.cpp - raising runtime failures and the French message table
// of file errors.
#include "runtime_error.h"

#include <cstdio>

namespace Platform {

std::string InOutErrorMessage(uint32_t code) {
    switch (code) {
    case 2: return "Fichier introuvable";
    case 3: return "Nom de fichier incorrect";
    case 4: return "Trop de fichiers ouverts";
    case 5: return "Acc\xE8s au fichier refus\xE9";
    case 100: return "Lecture au-del\xE0 de la fin de fichier";
    case 101: return "Disque plein";
    case 106: return "Saisie num\xE9rique incorrecte";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "Erreur E/S %u", static_cast<unsigned>(code));
        return text;
    }
    }
}

[[noreturn]] __attribute__((noinline)) void RaiseInOutError(uint32_t code) {
    throw RuntimeError{"EInOutError", InOutErrorMessage(code), __builtin_return_address(0)};
}

[[noreturn]] __attribute__((noinline)) void RaiseError(const char* kind, const std::string& message) {
    throw RuntimeError{kind, message, __builtin_return_address(0)};
}

}  // namespace Platform
