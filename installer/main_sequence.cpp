// main_sequence.cpp - the installer's run from top to bottom, its scratch
// file and its fatal error report. Every path, name and text is a fixed
// value of the program; the steps run in this order and none is retried.
// Nothing is touched before the payload is known to be whole, and an
// installation that a kill interrupted is finished or undone before
// anything else.
#include <cinttypes>
#include <cstdio>

#include "archive/payload_check.h"
#include "installer/setup.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/shell.h"

namespace Setup {

namespace {

const char* const LegacyMarker = "C:\\tobrane\\tobrane.exe";
const char* const LegacyFolder = "C:\\tobrane\\";
const char* const SilentSwitch = "INVISIBLE";
const char* const Question = "Lancer l'installation ?";
const char* const ProductName = "BRE-LOX";
const char* const ScratchFileName = "QXSetup.dat";
const char* const StartMenuGroup = "Programmes\\Tobrane 2003";
const char* const LaunchedFile = "BRELOX.EXE";
const char* const FatalCaption = "Erreur d'application";

// Set from ScratchFolder just before the scratch file is written; every use
// of the scratch file builds its path from it anew.
std::string ScratchFolderPath;

std::string ScratchPath() { return ScratchFolderPath + ScratchFileName; }

// The text after the last backslash or colon.
std::string FileNameOf(const std::string& path) {
    size_t separator = path.find_last_of("\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool FileExists(const char* path) {
    uint32_t attributes = Platform::GetAttributes(path);
    return attributes != Platform::InvalidAttributes && !(attributes & Platform::AttrDirectory);
}

// Only ASCII letters are turned to capitals.
std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool SilentRequested(const std::vector<std::string>& arguments) {
    return arguments.size() >= 2 && AsciiUpper(arguments[1]) == SilentSwitch;
}

}  // namespace

std::string ScratchFolder() { return "C:\\"; }

bool ForceFolders(const std::string& path) { return Platform::CreateFolderPath(path.c_str()) == Platform::ErrorSuccess; }

void WriteScratchFile(const std::string& path, const void* data, uint32_t size) {
    // The scratch folder may be writable by others: whatever sits at the
    // name (a file, or a link planted to redirect the write) is replaced,
    // never followed. A folder there fails the creation as an access refusal.
    uint32_t written = 0;
    uint32_t error = Platform::WriteFileAnew(path.c_str(), data, size, written);
    if (error == Platform::ErrorSuccess && written != size) error = 101;
    if (error != Platform::ErrorSuccess) Platform::RaiseInOutError(error);
}

void CheckPayloadIsWhole(const void* payload, uint32_t size, const void* record, uint32_t recordSize) {
    PayloadCheck::Verdict verdict = PayloadCheck::CheckPayload(
        static_cast<const uint8_t*>(payload), size, static_cast<const uint8_t*>(record), recordSize);
    if (verdict != PayloadCheck::Verdict::Whole) Platform::RaiseError("EInOutError", DamagedInstallerMessage);
}

void RunMainSequence(const std::vector<std::string>& arguments) {
    // Before anything is read or written there: drive C: must be the
    // running account's own (on Linux, a folder of the host).
    Platform::PrepareDrives();
    // A damaged installer (an incomplete download) changes nothing at all.
    std::string programName = FileNameOf(arguments.empty() ? std::string() : arguments[0]);
    Platform::Module* module = Platform::ModuleHandle(programName.c_str());
    Platform::ResourceInfo* resource = Platform::FindResourceEntry(module, Platform::PayloadId, Platform::PayloadType);
    const void* payload = Platform::LoadResource(module, resource);
    uint32_t payloadSize = Platform::SizeofResource(module, resource);
    Platform::ResourceInfo* check = Platform::FindResourceEntry(module, Platform::PayloadId, Platform::PayloadCheckType);
    if (!Platform::ProgramFileIsWhole()) Platform::RaiseError("EInOutError", DamagedInstallerMessage);
    CheckPayloadIsWhole(payload, payloadSize, Platform::LoadResource(module, check), Platform::SizeofResource(module, check));
    RecoverInterruptedInstall(ScratchFolder() + ScratchFileName, ProductFolder);

    if (FileExists(LegacyMarker)) PurgeFolder(LegacyFolder);
    (void)ForceFolders(ProductFolder);

    if (!SilentRequested(arguments)) {
        int answer = Platform::ShowMessageBox(Question, ProductName, Platform::MbYesNo | Platform::MbIconQuestion);
        if (answer != Platform::IdYes) return;
    }

    ScratchFolderPath = ScratchFolder();
    InstallPayload(payload, payloadSize, ScratchPath(), ProductFolder);

    CreateShortcut(ProductName, ShortcutTarget, "", ProductFolder, "", "", false, true);
    CreateShortcut(ProductName, ShortcutTarget, "", ProductFolder, "", StartMenuGroup, true, false);

    (void)Platform::ExecuteFile("open", LaunchedFile, nullptr, ProductFolder, Platform::SwShowNormal);
    Platform::CoUninitialize();
}

std::string FatalReportText(const Platform::RuntimeError& error, const std::string& moduleName) {
    // "Exception %s dans le module %s \xE0 %p.\n%s%s": %p is the address in
    // upper-case hex, as wide as a pointer.
    char address[2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(error.Address));
    std::string text = "Exception " + std::string(error.Kind) + " dans le module " + moduleName + " \xE0 " +
                       address + ".\n" + error.Message;
    if (error.Message.empty() || error.Message.back() != '.') text += '.';
    return text;
}

int RunSetup(const std::vector<std::string>& arguments) {
    try {
        RunMainSequence(arguments);
        return 0;
    } catch (const Platform::RuntimeError& error) {
        std::string moduleName = FileNameOf(arguments.empty() ? std::string() : arguments[0]);
        Platform::ShowMessageBox(FatalReportText(error, moduleName).c_str(), FatalCaption,
                             Platform::MbIconError | Platform::MbTaskModal);
        return 1;
    } catch (const Interrupted&) {
        // Asked to stop: the installation was rolled back, nothing to report.
        return 1;
    }
}

}  // namespace Setup
