// extract_entry.cpp - ExtractEntry, the installer's entry point, as an
// adapter: the busy flag and its stale rule, the window allocated and freed
// per entry, the archive opened per entry, and the folder walk for folder
// entries and missing folders, around the decoding core and the placement
// of the output, in the one context State.
#include "archive/extract_entry.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/placement.h"
#include "engine/decrypt.h"
#include "engine/unzip_state.h"
#include "platform/events.h"

namespace unzip {

namespace {

// A busy flag whose extraction has not pumped messages for longer than this
// is taken as left over from a failure that escaped.
constexpr uint32_t StaleBusyMilliseconds = 30000;

constexpr uint16_t FolderAttribute = 0x10;

// Walks path (a copy is cut into tokens) from the current folder: a drive
// prefix makes that drive's root current, then each folder on the way is
// entered, or made and entered. Stops before the last component (the file
// name, or the empty token after a trailing backslash), or at the first
// folder it cannot make or enter. Leaves the current folder where it stopped.
void WalkPath(const char* path) {
    std::string copy = path;
    char* walk = copy.data();
    const char* lastBackslash = std::strrchr(walk, '\\');
    const char* stop = lastBackslash != nullptr ? lastBackslash + 1 : nullptr;
    char* token = NextPathToken(walk, '\\');
    if (token != nullptr && token[0] != '\0' && token[1] == ':') {
        char root[] = "c:\\";
        root[0] = token[0];
        (void)Platform::SetCurrentFolder(root);
        token = NextPathToken(nullptr, '\\');
    }
    while (token != nullptr && token != stop) {
        uint32_t error = ChangeFolder(token);
        if (error != 0) {
            error = MakeFolder(token);
            // Made meanwhile by another process: entering it tells whether it
            // is a folder.
            if (error == 0 || error == Platform::ErrorAlreadyExists) error = ChangeFolder(token);
        }
        if (error != 0) break;
        token = NextPathToken(nullptr, '\\');
    }
    State.TokenCursor = nullptr;  // it pointed into walk
}

uint32_t WalkToFile(const std::string& target) {
    WalkPath(target.c_str());
    return 0;
}

}  // namespace

char* NextPathToken(char* text, char delimiter) {
    if (text != nullptr) State.TokenCursor = text;
    if (State.TokenCursor == nullptr) return nullptr;
    char* token = State.TokenCursor;
    char* p = token;
    while (*p != '\0' && *p != delimiter) p++;
    if (*p == '\0') {
        State.TokenCursor = nullptr;
    } else {
        *p = '\0';
        State.TokenCursor = p + 1;
    }
    return token;
}

uint32_t ChangeFolder(const char* path) { return Platform::SetCurrentFolder(path); }

uint32_t MakeFolder(const char* path) { return Platform::CreateFolder(path); }

void SetOutputFileTime(Platform::File* file, uint32_t dosDateTime) {
    State.LastOsError = QXUnzip::SetOutputFileTime(file, dosDateTime);
}

void SetOutputAttributes(const char* path, uint16_t attributes) {
    State.LastOsError = Platform::SetAttributes(path, attributes);
}

ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                           int32_t localHeaderOffset, uint16_t progressWindow, int16_t progressCommand,
                           EntryResult* why) {
    assert(archivePath != nullptr && outputPath != nullptr);
    EntryResult result;
    State.AbortRequested = false;
    if (State.EngineBusy) {
        uint32_t now = Platform::TickCount();
        uint32_t elapsed = now > State.LastPumpTick ? now - State.LastPumpTick : State.LastPumpTick - now;
        if (State.LastPumpTick == 0 || elapsed <= StaleBusyMilliseconds) {
            if (why != nullptr) *why = {ResultBusy, Reason::None, 0};
            return ResultBusy;
        }
        State.EngineBusy = false;
    }

    State.EngineBusy = true;
    State.ArchiveFile = nullptr;
    State.OutputFile = nullptr;
    State.OutputMemory = nullptr;
    State.Encrypted = false;
    State.OutputWindow = static_cast<uint8_t*>(std::calloc(WindowSize, 1));
    // Every return from here on: nothing stays open, the window is freed, the
    // keys are cleared and the engine is free again.
    auto finish = [&](EntryResult finished) {
        if (State.ArchiveFile != nullptr) Platform::CloseFile(State.ArchiveFile);
        State.ArchiveFile = nullptr;
        State.OutputFile = nullptr;
        std::free(State.OutputWindow);
        State.OutputWindow = nullptr;
        CloseEntry(State);
        State.EngineBusy = false;
        if (why != nullptr) *why = finished;
        return finished.Code;
    };
    if (State.OutputWindow == nullptr) return finish({ResultWriteError, Reason::SystemError, Platform::ErrorNotEnoughMemory});

    if (Platform::OpenFileRead(archivePath, State.ArchiveFile) != 0) {
        State.ArchiveFile = nullptr;
        return finish({ResultReadError});
    }
    EntryInput input;
    input.File = State.ArchiveFile;
    input.HeaderOffset = localHeaderOffset;
    OpenOptions open;
    open.Methods = SupportedMethods();
    LocalEntry local;
    result = OpenEntry(State, input, open, local);
    if (result.Code != ResultOk) return finish(result);

    // The output path, with the backslash that makes a folder entry of an
    // entry carrying the folder attribute. It must fit the path limit.
    const size_t limit = QXUnzip::OutputPathLimit();
    size_t length = 0;
    while (length <= limit && outputPath[length] != '\0') length++;
    bool folderAttribute = (attributes & FolderAttribute) != 0 && length > 0 && outputPath[length - 1] != '\\';
    if (length > limit || (folderAttribute && length == limit))
        return finish({ResultWriteError, Reason::SystemError, Platform::ErrorFilenameTooLong});
    QXUnzip::PlacedOutput output;
    output.Target.assign(outputPath, length);
    if (folderAttribute) output.Target += '\\';
    if (!output.Target.empty() && output.Target.back() == '\\') {
        WalkPath(output.Target.c_str());
        return finish({});
    }

    QXUnzip::PlaceOptions place;
    place.ArchiveFile = State.ArchiveFile;
    place.MakeFolders = WalkToFile;
    output.TempSerial = State.TempSerial;
    State.ProgressWindow = progressWindow;
    State.ProgressCommand = progressCommand;
    result = QXUnzip::DecodeIntoFile(State, local, open, output, place, attributes, State.LastOsError);
    State.TempSerial = output.TempSerial;
    return finish(result);
}

}  // namespace unzip
