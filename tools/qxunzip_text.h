// qxunzip_text.h - what qxunzip says: names made safe for a terminal, the
// names of compression methods, and the reason behind each outcome in the
// words a user knows (from the system's error, the engine's result and its
// detail).
#pragma once

#include <cstdint>
#include <string>

#include "archive/directory_entry.h"
#include "engine/unzip.h"

namespace QXUnzipTool {

// UTF-8 text as it may safely reach a terminal: control characters (C0,
// DEL and C1) are written as \xNN (\u00NN for C1), bytes that are no UTF-8
// as \xNN, so that a name cannot move the cursor or change the terminal.
std::string Escaped(const std::string& text);

// "stored", "deflated", ..., also for the methods the engine does not
// extract ("bzip2", "lzma", ...); "method N" for the others.
std::string MethodName(uint16_t method);

// The cause of a failed file or folder step, from the platform's error.
std::string SystemReason(uint32_t error);

// An entry's result from the engine and the placement of its output, with
// its reason, in words ("ok", "CRC error", "cannot write: no space left on
// the device", ...).
std::string ResultReason(const unzip::EntryResult& result, uint16_t method);

// Why an entry's directory record makes it unusable ("damaged entry (its
// Zip64 field is missing)", ...).
std::string FaultReason(ZipRead::EntryFault fault);

}  // namespace QXUnzipTool
