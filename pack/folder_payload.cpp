// folder_payload.cpp - the walk over the vendor's folder and the rules a
// name must pass. The installer extracts into C:\BRELOX\ with Windows-1252
// paths of at most 259 characters and skips names that would leave that
// folder (QXUnzip::TargetPathInside); a name that breaks any of that would
// go missing at install time without a word, so it is refused here, by
// name, before anything is written. The walk uses std::filesystem, which
// gives names as UTF-8 on both hosts (from UTF-16 on Windows), so the
// archive does not depend on the host's own code page.
#include "pack/folder_payload.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "archive/product_layout.h"
#include "archive/qx_unzip.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace Pack {

namespace {

constexpr size_t MaxPathLength = 259;

// Windows-1252 letters folded to capitals, as Windows compares names.
std::string FoldCase(const std::string& name) {
    std::string folded = name;
    for (char& ch : folded) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<unsigned char>(c - 0x20);
        else if (c == 0x9A || c == 0x9C || c == 0x9E) c = static_cast<unsigned char>(c - 0x10);  // š œ ž
        else if (c == 0xFF) c = 0x9F;                                                           // ÿ
        ch = static_cast<char>(c);
    }
    return folded;
}

// Why Windows refuses a single name, or nothing.
std::string WindowsRefuses(const std::string& name) {
    for (unsigned char c : name) {
        if (c < 0x20) return "a control character";
        if (std::string("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string::npos)
            return std::string("the character ") + static_cast<char>(c) + ", which Windows does not allow in names";
    }
    // Windows drops trailing dots and spaces, so the file would get another name.
    if (name.back() == '.' || name.back() == ' ') return "a trailing dot or space, which Windows drops";
    return {};
}

// The local DOS date/time of a file's modification time.
bool ModificationTime(const fs::path& path, uint32_t& dosDateTime) {
    std::error_code ec;
    fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec) return false;
    auto system = std::chrono::file_clock::to_sys(written);
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
    const std::tm* local = std::localtime(&seconds);
    if (!local) return false;
    dosDateTime = ZipWrite::DosDateTimeOf(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                                          local->tm_min, local->tm_sec);
    return true;
}

struct Walk {
    std::vector<ZipWrite::Entry>& Entries;
    std::string& Error;
    bool FollowLinks;
    fs::path Root;  // the vendor's folder, its links resolved
};

// True when path, its links resolved, lies inside the walk's root.
bool InsideRoot(const Walk& walk, const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return false;
    auto [rootEnd, at] = std::mismatch(walk.Root.begin(), walk.Root.end(), resolved.begin(), resolved.end());
    return rootEnd == walk.Root.end() && at != resolved.end();
}

bool Refuse(Walk& walk, const std::string& shownName, const std::string& reason) {
    walk.Error = shownName + ": " + reason;
    return false;
}

// Adds the contents of folder, whose entry name is prefix ("" or ending
// with "/").
bool ListInto(Walk& walk, const fs::path& folder, const std::string& prefix) {
    struct Child {
        std::string Name;  // Windows-1252
        fs::path Path;
    };
    std::vector<Child> children;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Refuse(walk, Platform::Utf8Of(folder), "cannot list the folder (" + ec.message() + ")");
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string utf8 = Platform::Utf8Of(it->path().filename());
        std::string name = Platform::Utf8ToCp1252(utf8);
        std::string shown = Platform::Cp1252ToUtf8(prefix) + utf8;
        // The conversion marks what Windows-1252 lacks with "?": a name that
        // does not come back as it was cannot be written in it.
        if (Platform::Cp1252ToUtf8(name) != utf8) return Refuse(walk, shown, "cannot be written in Windows-1252");
        std::string refused = WindowsRefuses(name);
        if (!refused.empty()) return Refuse(walk, shown, "has " + refused);
        children.push_back({name, it->path()});
    }
    if (ec) return Refuse(walk, Platform::Utf8Of(folder), "cannot list the folder (" + ec.message() + ")");
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.Name < b.Name; });
    for (size_t i = 1; i < children.size(); i++) {
        if (FoldCase(children[i - 1].Name) == FoldCase(children[i].Name))
            return Refuse(walk, Platform::Cp1252ToUtf8(prefix + children[i].Name),
                          "differs only in letter case from " + Platform::Cp1252ToUtf8(children[i - 1].Name) +
                              ", the same name on Windows");
    }
    for (const Child& child : children) {
        std::string entryName = prefix + child.Name;
        std::string shown = Platform::Cp1252ToUtf8(entryName);
        // A link would put whatever it points to into the installer: a
        // file of the vendor's machine outside the product.
        bool isLink = fs::is_symlink(fs::symlink_status(child.Path, ec));
        std::string linkTarget = isLink ? Platform::Utf8Of(fs::read_symlink(child.Path, ec)) : std::string();
        if (isLink && !walk.FollowLinks)
            return Refuse(walk, shown,
                          "is a symbolic link: " + linkTarget + " (--follow-links packs a file it points to inside the folder)");
        fs::file_status status = fs::status(child.Path, ec);
        if (ec) return Refuse(walk, shown, "cannot be examined (" + ec.message() + ")");
        bool isFolder = fs::is_directory(status);
        if (isLink && isFolder) return Refuse(walk, shown, "is a link to a folder: " + linkTarget);
        if (isLink && !InsideRoot(walk, child.Path))
            return Refuse(walk, shown, "is a symbolic link to " + linkTarget + ", outside the folder");
        if (!isFolder && !fs::is_regular_file(status)) return Refuse(walk, shown, "is not a regular file or folder");
        std::string windowsName = entryName + (isFolder ? "/" : "");
        std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
        std::string target = QXUnzip::TargetPathInside(ProductLayout::ProductFolder, windowsName);
        if (target.empty()) return Refuse(walk, shown, "is a name that Windows reserves (a device name or dots)");
        if (target.size() > MaxPathLength)
            return Refuse(walk, shown, "its path " + Platform::Cp1252ToUtf8(target) + " has " +
                                           std::to_string(target.size()) + " characters, more than Windows' 259");
        ZipWrite::Entry entry;
        entry.Name = entryName;
        entry.ReadOnly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
        if (!ModificationTime(child.Path, entry.DosDateTime)) return Refuse(walk, shown, "cannot read its time");
        if (isFolder) {
            size_t before = walk.Entries.size();
            if (!ListInto(walk, child.Path, entryName + "/")) return false;
            if (walk.Entries.size() == before) {
                entry.Name += "/";
                walk.Entries.push_back(entry);
            }
            continue;
        }
        entry.Source = child.Path;
        walk.Entries.push_back(entry);
    }
    return true;
}

}  // namespace

bool ListFolder(const fs::path& folder, std::vector<ZipWrite::Entry>& entries, std::string& error, bool followLinks) {
    std::error_code ec;
    Walk walk{entries, error, followLinks, fs::canonical(folder, ec)};
    if (ec) return Refuse(walk, Platform::Utf8Of(folder), "cannot be examined (" + ec.message() + ")");
    return ListInto(walk, folder, "");
}

}  // namespace Pack
