// qxunzip_text.cpp - qxunzip's words: escapes, method names, reasons.
#include "tools/qxunzip_text.h"

#include <cstdio>

#include "engine/methods.h"
#include "engine/unzip.h"
#include "platform/files.h"
#include "platform/letter_case.h"

namespace QXUnzipTool {

namespace {

// The controls of bidirectional text: embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) and the marks (U+200E, U+200F, U+061C).
// Shown as they are, they reorder what follows them on the line, so that
// "bidi\u202etxt.exe" would read as "bidiexe.txt".
bool IsBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

// Decodes the text to code points, replaces the unwanted ones and encodes the rest as UTF-8 again.
// The branches go from special to general: the escapes must be tested before the plain ranges that
// contain them.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char escape[12];
    for (char32_t c : Platform::CodePointsOf(text)) {
        // A byte that is no UTF-8 arrives as 0xDC00 plus its value: byte 0x9F comes as 0xDC9F and
        // is written \x9f. Were this test not first, the three-byte branch would encode it as ED
        // B2 9F, which is not valid UTF-8.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c - 0xDC00));
            out += escape;
        } else if (c < 0x20 || c == 0x7F) {
            // A line feed becomes \x0a, so a name cannot break the one line it is reported on.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            out += escape;
        } else if ((c >= 0x80 && c < 0xA0) || IsBidiControl(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string MethodName(uint16_t method) {
    // The methods the engine decodes are named where they are registered.
    if (const unzip::Method* known = unzip::FindMethod(method)) return known->Name;
    // Reached only for methods FindMethod does not know, so a name here never overrides the
    // engine's own. Should the engine learn one of these methods, its registered name takes over.
    switch (method) {
    case 12: return "bzip2";
    case 14: return "lzma";
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "ppmd";
    case 99: return "AES";
    default: return "method " + std::to_string(method);
    }
}

// The phrases are fragments without a capital or full stop, because ResultReason puts them after
// "cannot write: ". Codes that mean the same to a user share one phrase.
std::string SystemReason(uint32_t error) {
    switch (error) {
    case Platform::ErrorDiskFull: return "no space left on the device";
    case Platform::ErrorAccessDenied: return "permission denied";
    case Platform::ErrorWriteProtect: return "read-only file system";
    case Platform::ErrorFilenameTooLong: return "path too long";
    case Platform::ErrorInvalidName:
    case Platform::ErrorBadPathname: return "name not allowed";
    case Platform::ErrorFileNotFound: return "no such file";
    case Platform::ErrorPathNotFound: return "a folder on its path cannot be made";
    case Platform::ErrorAlreadyExists:
    case Platform::ErrorFileExists: return "a file of that name is in the way";
    case Platform::ErrorTooManyOpenFiles: return "too many open files";
    case Platform::ErrorSharingViolation: return "in use by another program";
    case Platform::ErrorCaseDifferingNames: return "names on disk differ from it only in letter case";
    case Platform::ErrorBrokenPipe:
    case Platform::ErrorNoData: return "the reading end of the pipe was closed";
    case Platform::ErrorNotEnoughMemory: return "not enough memory";
    case Platform::ErrorWriteFault: return "write error";
    case Platform::ErrorReadFault: return "read error";
    case Platform::ErrorGenFailure: return "input/output error";
    case Platform::ErrorInvalidHandle: return "not an open file";
    case Platform::ErrorInvalidParameter: return "not accepted by the system";
    case Platform::ErrorNotSameDevice: return "on another device";
    case Platform::ErrorDirectory: return "not a folder";
    case Platform::ErrorDirNotEmpty: return "folder not empty";
    case Platform::ErrorCantResolveFilename: return "too many links on its path";
    case Platform::ErrorStoppedOnSymlink: return "a folder on its path is a link";
    // The number is kept, so that an error without a phrase can still be looked up.
    default: return "system error " + std::to_string(error);
    }
}

// Code chooses the phrase and Why refines it where one code has several causes. OsError is read
// only for a write error, and method only for an unsupported one.
std::string ResultReason(const unzip::EntryResult& result, uint16_t method) {
    using unzip::Reason;
    switch (result.Code) {
    case unzip::ResultOk: return "ok";
    case unzip::ResultCrcError: return "CRC error";
    case unzip::ResultWriteError:
        // Tested before OsError is used, since this cause has a phrase of its own and needs no
        // system error to explain it.
        if (result.Why == Reason::ReplacesArchive) return "would replace the archive being read";
        return "cannot write: " + SystemReason(result.OsError);
    case unzip::ResultReadError: return "cannot read the archive (data ends early)";
    case unzip::ResultArchiveError:
        return result.Why == Reason::LongerThanDeclared ? "data longer than declared" : "damaged entry";
    case unzip::ResultAborted: return "aborted";
    case unzip::ResultUnsupported:
        // AES can come with either this code or ResultEncrypted, and both give the same words.
        // Testing it first keeps the user from being told about a compression method when
        // encryption is the obstacle.
        if (result.Why == Reason::AesEncrypted) return "encrypted with AES (not supported)";
        return "compression method not supported (" + MethodName(method) + ")";
    case unzip::ResultEncrypted:
        if (result.Why == Reason::AesEncrypted) return "encrypted with AES (not supported)";
        if (result.Why == Reason::WrongPassword) return "wrong password";
        // What remains once AES and a wrong password are ruled out, so any other Why under this
        // code reads as a missing password.
        return "encrypted (no password given)";
    case unzip::ResultBusy: return "engine busy";
    default: return "unknown result " + std::to_string(result.Code);
    }
}

std::string FaultReason(ZipRead::EntryFault fault) {
    using ZipRead::EntryFault;
    // The switch has no default, so a compiler that checks enum switches can point out a fault
    // added without a phrase.
    switch (fault) {
    case EntryFault::None: return "ok";
    case EntryFault::RecordShort: return "damaged entry (its directory record is cut short)";
    case EntryFault::Zip64Missing: return "damaged entry (its Zip64 field is missing)";
    case EntryFault::Zip64Short: return "damaged entry (its Zip64 field is too short)";
    case EntryFault::OffsetOutside: return "damaged entry (its local header offset lies beyond the archive's data)";
    }
    // Reached only by a value outside the cases above; it still gives the general wording.
    return "damaged entry";
}

}  // namespace QXUnzipTool
