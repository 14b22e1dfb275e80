// pe_resources.cpp - rebuilding the resource section of a Windows
// executable around a new payload. Built this way:
// - The stub is read at offsets, never whole, and the output written in
//   file order, its checksum summed on the way (pack_io.h).
// - The resource section is rebuilt in full (tree, names, data) and placed
//   last in the image. Linkers put relocations and debug data after it; such
//   sections are marked discardable and are reached only through their data
//   directory (relocations) or not at all at run time (debug data), so they
//   move up into its place. Anything else after it cannot move, and the stub
//   is refused.
// - Every offset and size read from the stub is checked against the file,
//   the headers or the section it indexes before it is used.
// PE/COFF facts used (all little-endian): the DOS header's "MZ" and the
// offset of the PE signature at 0x3C; the 20-byte COFF header after "PE" 0 0;
// the optional header (magic 0x10B PE32, 0x20B PE32+) with its data
// directories; 40-byte section headers; the resource tree of 16-byte
// directory tables, 8-byte entries, length-prefixed UTF-16 names and
// 16-byte data entries, three levels deep (type, name, language).
#include "pack/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "archive/payload_check.h"
#include "platform/resources.h"

namespace Pack {

namespace {

// COFF file header, 20 bytes after "PE" 0 0.
constexpr uint32_t CoffNumberOfSections = 2;
constexpr uint32_t CoffPointerToSymbolTable = 8;
constexpr uint32_t CoffNumberOfSymbols = 12;
constexpr uint32_t CoffSizeOfOptionalHeader = 16;
constexpr uint32_t CoffCharacteristics = 18;
constexpr uint32_t CoffHeaderSize = 20;
constexpr uint16_t FileExecutableImage = 0x0002;
constexpr uint16_t FileDll = 0x2000;
constexpr uint32_t MaxSections = 96;

// Optional header fields at the same place in PE32 and PE32+.
constexpr uint16_t MagicPe32 = 0x10B;
constexpr uint16_t MagicPe32Plus = 0x20B;
constexpr uint32_t OptSizeOfInitializedData = 8;
constexpr uint32_t OptSectionAlignment = 32;
constexpr uint32_t OptFileAlignment = 36;
constexpr uint32_t OptSizeOfImage = 56;
constexpr uint32_t OptSizeOfHeaders = 60;
constexpr uint32_t OptCheckSum = 64;
// Where the count of data directories sits, and the directories after it.
constexpr uint32_t OptRvaCountPe32 = 92;
constexpr uint32_t OptRvaCountPe32Plus = 108;

// Data directories (8 bytes each: RVA, size). The certificate table's
// "RVA" is a file offset.
constexpr uint32_t DirResource = 2;
constexpr uint32_t DirCertificate = 4;
constexpr uint32_t DirBaseReloc = 5;
constexpr uint32_t MaxDirectories = 16;

// Section header, 40 bytes.
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t SecVirtualSize = 8;
constexpr uint32_t SecVirtualAddress = 12;
constexpr uint32_t SecSizeOfRawData = 16;
constexpr uint32_t SecPointerToRawData = 20;
constexpr uint32_t SecCharacteristics = 36;
constexpr uint32_t ScnInitializedData = 0x00000040;
constexpr uint32_t ScnMemDiscardable = 0x02000000;
constexpr uint32_t ScnMemRead = 0x40000000;

// COFF symbol records, 18 bytes: section number (1-based, signed) at 12,
// count of auxiliary records that follow at 17. The string table after the
// records starts with its own length.
constexpr uint32_t SymbolSize = 18;
constexpr uint32_t SymSectionNumber = 12;
constexpr uint32_t SymAuxCount = 17;

// Resource tree.
constexpr uint32_t ResDirectorySize = 16;  // characteristics, time, version, named count at 12, id count at 14
constexpr uint32_t ResEntrySize = 8;       // name or id, then offset (high bit: a subdirectory)
constexpr uint32_t ResDataEntrySize = 16;  // data RVA, size, code page, reserved
constexpr uint32_t ResHighBit = 0x80000000;
constexpr uint32_t ResDataAlignment = 8;

// Bounds that no sane stub comes near; they keep a damaged one from making
// us allocate or loop without end.
constexpr uint32_t MaxHeaderBytes = 16u << 20;
constexpr uint32_t MaxResources = 65536;
constexpr uint64_t MaxKeptResourceBytes = 256u << 20;
constexpr uint64_t MaxSymbolTableBytes = 256u << 20;

struct Section {
    uint32_t HeaderOffset;  // of its 40-byte header in the file
    uint32_t VirtualAddress;
    uint32_t VirtualSize;  // as the loader sees it: the raw size when the field is 0
    uint32_t RawSize;
    uint32_t RawPointer;
    uint32_t Characteristics;
};

// A resource name or type: an integer identifier or a UTF-16 string.
struct ResName {
    bool IsId = true;
    uint16_t Id = 0;
    std::u16string Text;
};

bool operator<(const ResName& a, const ResName& b) {
    // Named entries come before identified ones, each in ascending order.
    if (a.IsId != b.IsId) return !a.IsId;
    return a.IsId ? a.Id < b.Id : a.Text < b.Text;
}

struct Resource {
    ResName Type;
    ResName Name;
    uint16_t Language = 0;
    uint32_t CodePage = 0;
    std::vector<uint8_t> Bytes;
    bool IsPayload = false;
};

uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string SectionName(const std::vector<uint8_t>& headers, const Section& s) {
    std::string name(reinterpret_cast<const char*>(&headers[s.HeaderOffset]), 8);
    name.resize(std::strlen(name.c_str()));
    return name;
}

// The state of one rebuild: the stub's headers as read, and what was found in them.
struct Image {
    InputFile* Stub = nullptr;
    std::vector<uint8_t> Headers;  // the first SizeOfHeaders bytes
    uint32_t PeOffset = 0;
    uint32_t OptOffset = 0;
    uint32_t OptSize = 0;
    bool Pe32Plus = false;
    uint32_t DirCount = 0;
    uint32_t DirOffset = 0;  // of the data directories, in Headers
    uint32_t SectionAlignment = 0;
    uint32_t FileAlignment = 0;
    uint32_t SizeOfHeaders = 0;
    uint32_t SectionTable = 0;
    std::vector<Section> Sections;
    std::string Error;
};

bool Fail(Image& image, const std::string& reason) {
    image.Error = image.Stub->Shown + ": " + reason;
    return false;
}

uint32_t DirRva(const Image& image, uint32_t index) {
    return index < image.DirCount ? Get32(&image.Headers[image.DirOffset + 8 * index]) : 0;
}
uint32_t DirSize(const Image& image, uint32_t index) {
    return index < image.DirCount ? Get32(&image.Headers[image.DirOffset + 8 * index + 4]) : 0;
}

// Reads and checks the DOS, COFF and optional headers and the section table.
bool ReadHeaders(Image& image) {
    InputFile& stub = *image.Stub;
    uint8_t dos[64];
    if (!ReadAt(stub, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return Fail(image, "not a Windows executable (no MZ header)");
    image.PeOffset = Get32(dos + 0x3C);
    uint8_t coff[4 + CoffHeaderSize];
    if (!ReadAt(stub, image.PeOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0)
        return Fail(image, "not a Windows executable (no PE header where the MZ header points)");
    const uint8_t* fileHeader = coff + 4;
    uint32_t sectionCount = Get16(fileHeader + CoffNumberOfSections);
    image.OptSize = Get16(fileHeader + CoffSizeOfOptionalHeader);
    uint16_t characteristics = Get16(fileHeader + CoffCharacteristics);
    if (!(characteristics & FileExecutableImage) || (characteristics & FileDll))
        return Fail(image, "not a Windows program (a library or an object file)");
    if (sectionCount == 0 || sectionCount > MaxSections)
        return Fail(image, "damaged: " + std::to_string(sectionCount) + " sections");
    image.OptOffset = image.PeOffset + 4 + CoffHeaderSize;

    uint8_t opt[OptRvaCountPe32Plus + 4];
    if (image.OptSize < OptRvaCountPe32 + 4 || !ReadAt(stub, image.OptOffset, opt, std::min<size_t>(sizeof opt, image.OptSize)))
        return Fail(image, "damaged: optional header cut short");
    uint16_t magic = Get16(opt);
    if (magic != MagicPe32 && magic != MagicPe32Plus) return Fail(image, "unknown optional header kind " + Hex(magic));
    image.Pe32Plus = magic == MagicPe32Plus;
    uint32_t countAt = image.Pe32Plus ? OptRvaCountPe32Plus : OptRvaCountPe32;
    if (image.OptSize < countAt + 4) return Fail(image, "damaged: optional header cut short");
    image.DirCount = std::min(Get32(opt + countAt), MaxDirectories);
    if (countAt + 4 + 8ull * image.DirCount > image.OptSize)
        return Fail(image, "damaged: data directories pass the optional header");
    if (image.DirCount <= DirResource) return Fail(image, "has no room for a resource directory");
    image.SectionAlignment = Get32(opt + OptSectionAlignment);
    image.FileAlignment = Get32(opt + OptFileAlignment);
    image.SizeOfHeaders = Get32(opt + OptSizeOfHeaders);
    if (!IsPowerOfTwo(image.SectionAlignment) || !IsPowerOfTwo(image.FileAlignment) ||
        image.FileAlignment > image.SectionAlignment)
        return Fail(image, "damaged: section alignment " + Hex(image.SectionAlignment) + ", file alignment " +
                               Hex(image.FileAlignment));
    image.SectionTable = image.OptOffset + image.OptSize;
    uint64_t tableEnd = image.SectionTable + uint64_t{SectionHeaderSize} * sectionCount;
    if (image.SizeOfHeaders > MaxHeaderBytes || tableEnd > image.SizeOfHeaders || image.SizeOfHeaders > stub.Size)
        return Fail(image, "damaged: headers of " + std::to_string(image.SizeOfHeaders) +
                               " bytes do not hold the section table or pass the file's end");
    image.Headers.resize(image.SizeOfHeaders);
    if (!ReadAt(stub, 0, image.Headers.data(), image.Headers.size())) return Fail(image, "cannot read its headers");
    image.DirOffset = image.OptOffset + countAt + 4;

    uint64_t nextVirtual = 0;
    for (uint32_t i = 0; i < sectionCount; i++) {
        const uint8_t* h = &image.Headers[image.SectionTable + SectionHeaderSize * i];
        Section s;
        s.HeaderOffset = image.SectionTable + SectionHeaderSize * i;
        s.VirtualAddress = Get32(h + SecVirtualAddress);
        s.RawSize = Get32(h + SecSizeOfRawData);
        s.RawPointer = Get32(h + SecPointerToRawData);
        s.VirtualSize = Get32(h + SecVirtualSize) ? Get32(h + SecVirtualSize) : s.RawSize;
        s.Characteristics = Get32(h + SecCharacteristics);
        if (s.RawSize == 0) s.RawPointer = 0;
        std::string name = SectionName(image.Headers, s);
        if (s.VirtualAddress % image.SectionAlignment != 0 || s.VirtualAddress < nextVirtual)
            return Fail(image, "damaged: section " + name + " is not in ascending, aligned order");
        if (s.RawSize && (s.RawPointer < image.SizeOfHeaders || uint64_t{s.RawPointer} + s.RawSize > stub.Size))
            return Fail(image, "damaged: the data of section " + name + " lies outside the file");
        nextVirtual = uint64_t{s.VirtualAddress} + s.VirtualSize;
        if (nextVirtual > 0xFFFFFFFFu) return Fail(image, "damaged: section " + name + " passes 4 GiB");
        image.Sections.push_back(s);
    }
    return true;
}

// The section whose virtual range holds rva, or -1.
int SectionOf(const Image& image, uint64_t rva) {
    for (size_t i = 0; i < image.Sections.size(); i++) {
        const Section& s = image.Sections[i];
        if (rva >= s.VirtualAddress && rva < uint64_t{s.VirtualAddress} + s.VirtualSize) return static_cast<int>(i);
    }
    return -1;
}

// True when size bytes at rva all lie in the file data of one section
// (checked before anything of that size is allocated).
bool RvaInFile(const Image& image, uint64_t rva, uint64_t size) {
    int index = SectionOf(image, rva);
    if (index < 0) return false;
    const Section& s = image.Sections[static_cast<size_t>(index)];
    uint64_t at = rva - s.VirtualAddress;
    return at <= s.RawSize && size <= s.RawSize - at;
}

// Reads size bytes at rva from the file data of the section that holds
// them; false when they are not all in that section's file data.
bool ReadRva(Image& image, uint64_t rva, void* buffer, uint64_t size) {
    if (!RvaInFile(image, rva, size)) return false;
    const Section& s = image.Sections[static_cast<size_t>(SectionOf(image, rva))];
    return ReadAt(*image.Stub, s.RawPointer + (rva - s.VirtualAddress), buffer, static_cast<size_t>(size));
}

// Whether r is the resource typeName (a text type) with identifier
// PayloadId, in any language.
bool IsOwnResource(const Resource& r, const char* typeName) {
    if (r.Type.IsId || !r.Name.IsId || r.Name.Id != Platform::PayloadId) return false;
    if (r.Type.Text.size() != std::strlen(typeName)) return false;
    // Resource names compare without regard to ASCII letter case.
    for (size_t i = 0; i < r.Type.Text.size(); i++) {
        char16_t c = r.Type.Text[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != static_cast<char16_t>(typeName[i])) return false;
    }
    return true;
}

bool IsPayloadResource(const Resource& r) { return IsOwnResource(r, Platform::PayloadType); }

// Reads the name at offset (relative to the tree's start) of a directory
// entry whose first field is nameField.
bool ReadName(Image& image, uint32_t treeRva, uint32_t nameField, ResName& name) {
    if (!(nameField & ResHighBit)) {
        if (nameField > 0xFFFF) return false;
        name.IsId = true;
        name.Id = static_cast<uint16_t>(nameField);
        return true;
    }
    uint64_t at = uint64_t{treeRva} + (nameField & ~ResHighBit);
    uint8_t length[2];
    if (!ReadRva(image, at, length, 2) || !RvaInFile(image, at + 2, 2u * Get16(length))) return false;
    std::vector<uint8_t> text(2u * Get16(length));
    if (!ReadRva(image, at + 2, text.data(), text.size())) return false;
    name.IsId = false;
    name.Text.clear();
    for (size_t i = 0; i < text.size(); i += 2) name.Text += static_cast<char16_t>(Get16(&text[i]));
    return true;
}

// Reads the entries of the directory table at offset (from the tree's
// start); each is (name field, offset field).
bool ReadDirectory(Image& image, uint32_t treeRva, uint32_t offset, std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    uint8_t table[ResDirectorySize];
    if (!ReadRva(image, uint64_t{treeRva} + offset, table, sizeof table)) return false;
    uint32_t count = uint32_t{Get16(table + 12)} + Get16(table + 14);
    if (!RvaInFile(image, uint64_t{treeRva} + offset + ResDirectorySize, uint64_t{count} * ResEntrySize)) return false;
    std::vector<uint8_t> raw(uint64_t{count} * ResEntrySize);
    if (!ReadRva(image, uint64_t{treeRva} + offset + ResDirectorySize, raw.data(), raw.size())) return false;
    entries.clear();
    for (uint32_t i = 0; i < count; i++) entries.emplace_back(Get32(&raw[8 * i]), Get32(&raw[8 * i + 4]));
    return true;
}

// Reads every resource of the tree at treeRva, three levels deep; the
// payload's bytes are not read (they are replaced).
bool ReadResources(Image& image, uint32_t treeRva, std::vector<Resource>& resources) {
    const char* damaged = "damaged: its resource tree points outside its resource section";
    std::vector<std::pair<uint32_t, uint32_t>> types, names, languages;
    if (!ReadDirectory(image, treeRva, 0, types)) return Fail(image, damaged);
    uint64_t keptBytes = 0;
    for (const auto& [typeField, typeOffset] : types) {
        Resource r;
        if (!ReadName(image, treeRva, typeField, r.Type) || !(typeOffset & ResHighBit) ||
            !ReadDirectory(image, treeRva, typeOffset & ~ResHighBit, names))
            return Fail(image, damaged);
        for (const auto& [nameField, nameOffset] : names) {
            if (!ReadName(image, treeRva, nameField, r.Name) || !(nameOffset & ResHighBit) ||
                !ReadDirectory(image, treeRva, nameOffset & ~ResHighBit, languages))
                return Fail(image, damaged);
            for (const auto& [languageField, dataOffset] : languages) {
                uint8_t data[ResDataEntrySize];
                if (languageField > 0xFFFF || (dataOffset & ResHighBit) ||
                    !ReadRva(image, uint64_t{treeRva} + dataOffset, data, sizeof data))
                    return Fail(image, damaged);
                if (resources.size() >= MaxResources) return Fail(image, "damaged: too many resources");
                r.Language = static_cast<uint16_t>(languageField);
                r.CodePage = Get32(data + 8);
                r.IsPayload = IsPayloadResource(r);
                r.Bytes.clear();
                if (!r.IsPayload) {
                    uint32_t size = Get32(data + 4);
                    keptBytes += size;
                    if (keptBytes > MaxKeptResourceBytes) return Fail(image, "damaged: resources pass 256 MiB");
                    if (!RvaInFile(image, Get32(data), size))
                        return Fail(image, "damaged: a resource's data lies outside the file");
                    r.Bytes.resize(size);
                    if (!ReadRva(image, Get32(data), r.Bytes.data(), size))
                        return Fail(image, "damaged: a resource's data lies outside the file");
                }
                resources.push_back(r);
            }
        }
    }
    return true;
}

// The new resource section's bytes without the payload, which follows them
// (at payloadOffset, payloadSize bytes). sectionRva is where it will load.
std::vector<uint8_t> BuildTree(const std::vector<Resource>& resources, uint32_t sectionRva, uint64_t payloadSize,
                               uint64_t& payloadOffset) {
    // type -> name -> language -> resource index
    std::map<ResName, std::map<ResName, std::map<uint16_t, size_t>>> tree;
    for (size_t i = 0; i < resources.size(); i++)
        tree[resources[i].Type][resources[i].Name][resources[i].Language] = i;

    uint64_t size = ResDirectorySize + ResEntrySize * tree.size();
    for (const auto& [type, names] : tree) {
        size += ResDirectorySize + ResEntrySize * names.size();
        for (const auto& [name, languages] : names) size += ResDirectorySize + ResEntrySize * languages.size();
    }
    uint64_t dataEntries = size;
    size += ResDataEntrySize * resources.size();
    // Each name string once, as a 16-bit length and its UTF-16 units.
    std::map<std::u16string, uint32_t> stringAt;
    auto placeString = [&](const ResName& name) {
        if (name.IsId || stringAt.count(name.Text)) return;
        stringAt[name.Text] = static_cast<uint32_t>(size);
        size += 2 + 2 * name.Text.size();
    };
    for (const auto& [type, names] : tree) {
        placeString(type);
        for (const auto& [name, languages] : names) placeString(name);
    }
    std::vector<uint64_t> dataAt(resources.size());
    size_t payloadIndex = resources.size();
    for (size_t i = 0; i < resources.size(); i++) {
        if (resources[i].IsPayload) {
            payloadIndex = i;
            continue;
        }
        size = AlignUp(size, ResDataAlignment);
        dataAt[i] = size;
        size += resources[i].Bytes.size();
    }
    size = AlignUp(size, ResDataAlignment);
    payloadOffset = size;
    if (payloadIndex < resources.size()) dataAt[payloadIndex] = size;

    std::vector<uint8_t> out(static_cast<size_t>(size), 0);
    auto putEntry = [&](uint64_t at, const ResName& name, uint32_t target) {
        Put32(&out[at], name.IsId ? name.Id : (stringAt[name.Text] | ResHighBit));
        Put32(&out[at + 4], target);
    };
    auto putTable = [&](uint64_t at, size_t named, size_t ids) {
        Put16(&out[at + 12], static_cast<uint32_t>(named));
        Put16(&out[at + 14], static_cast<uint32_t>(ids));
    };
    auto countNamed = [](const auto& map) {
        size_t named = 0;
        for (const auto& item : map) named += !item.first.IsId;
        return named;
    };
    // Tables in breadth order: the root, one per type, one per name.
    uint64_t next = ResDirectorySize + ResEntrySize * tree.size();
    uint64_t dataEntry = dataEntries;
    putTable(0, countNamed(tree), tree.size() - countNamed(tree));
    uint64_t rootEntry = ResDirectorySize;
    std::vector<std::pair<uint64_t, const std::map<ResName, std::map<uint16_t, size_t>>*>> typeTables;
    for (const auto& [type, names] : tree) {
        putEntry(rootEntry, type, static_cast<uint32_t>(next) | ResHighBit);
        rootEntry += ResEntrySize;
        typeTables.emplace_back(next, &names);
        next += ResDirectorySize + ResEntrySize * names.size();
    }
    std::vector<std::pair<uint64_t, const std::map<uint16_t, size_t>*>> nameTables;
    for (const auto& [at, names] : typeTables) {
        putTable(at, countNamed(*names), names->size() - countNamed(*names));
        uint64_t entry = at + ResDirectorySize;
        for (const auto& [name, languages] : *names) {
            putEntry(entry, name, static_cast<uint32_t>(next) | ResHighBit);
            entry += ResEntrySize;
            nameTables.emplace_back(next, &languages);
            next += ResDirectorySize + ResEntrySize * languages.size();
        }
    }
    for (const auto& [at, languages] : nameTables) {
        putTable(at, 0, languages->size());
        uint64_t entry = at + ResDirectorySize;
        for (const auto& [language, index] : *languages) {
            Put32(&out[entry], language);
            Put32(&out[entry + 4], static_cast<uint32_t>(dataEntry));
            entry += ResEntrySize;
            const Resource& r = resources[index];
            Put32(&out[dataEntry], static_cast<uint32_t>(sectionRva + dataAt[index]));
            Put32(&out[dataEntry + 4], static_cast<uint32_t>(r.IsPayload ? payloadSize : r.Bytes.size()));
            Put32(&out[dataEntry + 8], r.CodePage);
            dataEntry += ResDataEntrySize;
            if (!r.IsPayload && !r.Bytes.empty()) std::memcpy(&out[dataAt[index]], r.Bytes.data(), r.Bytes.size());
        }
    }
    for (const auto& [text, at] : stringAt) {
        Put16(&out[at], static_cast<uint32_t>(text.size()));
        for (size_t i = 0; i < text.size(); i++) Put16(&out[at + 2 + 2 * i], text[i]);
    }
    return out;
}

// Where the stub's resources lie and what follows its sections in the
// file, read and checked before anything is written.
struct StubLayout {
    uint32_t TreeRva = 0;     // of the resource tree (the resource directory)
    int ResourceIndex = -1;   // the resource section, or -1: the stub has none
    size_t First = 0;         // the first section that moves: the resource section, or the count
    uint32_t RelocRva = 0;    // the relocations (base relocation directory)
    uint32_t RelocSize = 0;
    uint64_t RawEnd = 0;      // the end of the headers' and the sections' data in the file
    uint64_t SymbolsAt = 0;   // the COFF symbol table (0: none), its record count
    uint64_t SymbolCount = 0;
    std::vector<uint8_t> Symbols;  // its records and the string table after them
    uint64_t CertificateAt = 0;
    uint64_t CertificateSize = 0;
};

// Finds the resource section and checks that it can become the last one:
// the tree starts it and nothing else lives there; no data directory but
// the relocations and the certificate table lies in it or after it; the
// sections after it are discardable and their relocations patch none of
// them; the sections' data is in address order; the file holds nothing
// after the sections but the symbol table, the certificate table and zero
// padding.
bool ReadLayout(Image& image, StubLayout& layout) {
    InputFile& stub = *image.Stub;
    const std::vector<Section>& sections = image.Sections;
    layout.TreeRva = DirRva(image, DirResource);
    layout.ResourceIndex = DirSize(image, DirResource) ? SectionOf(image, layout.TreeRva) : -1;
    int resourceIndex = layout.ResourceIndex;
    if (DirSize(image, DirResource) && resourceIndex < 0)
        return Fail(image, "damaged: resource directory outside every section");
    if (resourceIndex >= 0 && sections[static_cast<size_t>(resourceIndex)].VirtualAddress != layout.TreeRva)
        return Fail(image, "its resources share a section with other data");
    layout.First = resourceIndex >= 0 ? static_cast<size_t>(resourceIndex) : sections.size();
    size_t first = layout.First;
    for (uint32_t d = 0; d < image.DirCount; d++) {
        if (d == DirResource || d == DirCertificate || d == DirBaseReloc || !DirSize(image, d)) continue;
        int inside = SectionOf(image, DirRva(image, d));
        if (inside >= 0 && static_cast<size_t>(inside) >= first)
            return Fail(image, "data directory " + std::to_string(d) + " lies in or after the resource section");
    }
    for (size_t i = first + 1; i < sections.size(); i++) {
        if (!(sections[i].Characteristics & ScnMemDiscardable))
            return Fail(image, "section " + SectionName(image.Headers, sections[i]) +
                                   " after the resources cannot move (it is not discardable)");
    }
    // Relocations may move only if none of them patches a section that moves.
    layout.RelocRva = DirRva(image, DirBaseReloc);
    layout.RelocSize = DirSize(image, DirBaseReloc);
    uint32_t relocRva = layout.RelocRva, relocSize = layout.RelocSize;
    if (relocSize && resourceIndex >= 0 && SectionOf(image, relocRva) == resourceIndex)
        return Fail(image, "its relocations share the resource section");
    if (relocSize) {
        if (!RvaInFile(image, relocRva, relocSize)) return Fail(image, "damaged: relocations outside the file");
        std::vector<uint8_t> relocs(relocSize);
        if (!ReadRva(image, relocRva, relocs.data(), relocs.size()))
            return Fail(image, "damaged: relocations outside the file");
        for (uint32_t at = 0; at + 8 <= relocSize;) {
            uint32_t page = Get32(&relocs[at]), blockSize = Get32(&relocs[at + 4]);
            if (blockSize < 8) return Fail(image, "damaged: a relocation block of " + std::to_string(blockSize) + " bytes");
            int inside = SectionOf(image, page);
            if (inside >= 0 && static_cast<size_t>(inside) >= first)
                return Fail(image, "relocations patch a section after the resources");
            at += blockSize;
        }
    }

    // What follows the sections in the file: the COFF symbol table (with its
    // string table) and the certificate table; nothing else is known.
    layout.RawEnd = image.SizeOfHeaders;
    for (const Section& s : sections)
        if (s.RawSize) layout.RawEnd = std::max(layout.RawEnd, uint64_t{s.RawPointer} + s.RawSize);
    uint64_t rawEnd = layout.RawEnd;
    if (resourceIndex >= 0) {
        const Section& r = sections[first];
        for (size_t i = 0; i < sections.size(); i++) {
            const Section& s = sections[i];
            if (!s.RawSize || i == first) continue;
            bool before = uint64_t{s.RawPointer} + s.RawSize <= r.RawPointer;
            bool after = s.RawPointer >= uint64_t{r.RawPointer} + r.RawSize;
            if ((i < first && !before) || (i > first && !after))
                return Fail(image, "its sections' data is not in the order of their addresses");
        }
        if (!r.RawSize) return Fail(image, "damaged: its resource section has no data");
    }
    const uint8_t* fileHeader = &image.Headers[image.PeOffset + 4];
    layout.SymbolsAt = Get32(fileHeader + CoffPointerToSymbolTable);
    layout.SymbolCount = Get32(fileHeader + CoffNumberOfSymbols);
    uint64_t symbolsAt = layout.SymbolsAt;
    std::vector<uint8_t>& symbols = layout.Symbols;
    if (symbolsAt) {
        uint8_t stringsSize[4];
        uint64_t stringsAt = symbolsAt + SymbolSize * layout.SymbolCount;
        if (symbolsAt < rawEnd || !ReadAt(stub, stringsAt, stringsSize, 4) ||
            stringsAt - symbolsAt + Get32(stringsSize) > MaxSymbolTableBytes ||
            stringsAt + std::max<uint32_t>(Get32(stringsSize), 4) > stub.Size)
            return Fail(image, "damaged: its symbol table lies outside the file");
        symbols.resize(static_cast<size_t>(stringsAt - symbolsAt + std::max<uint32_t>(Get32(stringsSize), 4)));
        if (!ReadAt(stub, symbolsAt, symbols.data(), symbols.size()))
            return Fail(image, "damaged: its symbol table lies outside the file");
    }
    layout.CertificateAt = DirRva(image, DirCertificate);
    layout.CertificateSize = DirSize(image, DirCertificate);
    uint64_t certificateAt = layout.CertificateAt, certificateSize = layout.CertificateSize;
    if (certificateSize && (certificateAt < rawEnd || certificateAt + certificateSize > stub.Size))
        return Fail(image, "damaged: its certificate table lies outside the file");
    // Bytes after the sections must all belong to those two tables, but
    // for the zero padding that aligns them.
    uint64_t unknown = 0;
    for (uint64_t at = rawEnd; at < stub.Size;) {
        if (symbolsAt && at >= symbolsAt && at < symbolsAt + symbols.size()) {
            at = symbolsAt + symbols.size();
        } else if (certificateSize && at >= certificateAt && at < certificateAt + certificateSize) {
            at = certificateAt + certificateSize;
        } else {
            uint8_t byte = 0;
            if (!ReadAt(stub, at, &byte, 1)) return Fail(image, "cannot read it");
            if (byte != 0 || ++unknown > 4096)
                return Fail(image, "it holds data after its sections that this tool does not know (" +
                                       std::to_string(stub.Size - rawEnd) + " bytes from offset " + Hex(rawEnd) + ")");
            at++;
        }
    }
    return true;
}

// The resources of the output: the stub's own, less an earlier payload and
// its check record, then the payload (its bytes are written apart) and the
// new check record.
bool CollectResources(Image& image, const StubLayout& layout, const uint8_t* checkRecord,
                      std::vector<Resource>& resources, PeReport& report) {
    if (layout.ResourceIndex >= 0 && !ReadResources(image, layout.TreeRva, resources)) return false;
    size_t kept = 0;
    for (const Resource& r : resources) {
        // An earlier payload goes, and its check record with it.
        if (r.IsPayload) report.PayloadReplaced = true;
        else if (!IsOwnResource(r, Platform::PayloadCheckType)) resources[kept++] = r;
    }
    resources.resize(kept);
    report.OtherResources = static_cast<uint32_t>(kept);
    Resource payloadResource;
    payloadResource.Type.IsId = false;
    for (const char* c = Platform::PayloadType; *c; c++) payloadResource.Type.Text += static_cast<char16_t>(*c);
    payloadResource.Name.Id = Platform::PayloadId;
    payloadResource.Language = Platform::LanguageFrench;
    payloadResource.IsPayload = true;
    resources.push_back(payloadResource);
    Resource checkResource;
    checkResource.Type.IsId = false;
    for (const char* c = Platform::PayloadCheckType; *c; c++) checkResource.Type.Text += static_cast<char16_t>(*c);
    checkResource.Name.Id = Platform::PayloadId;
    checkResource.Language = Platform::LanguageFrench;
    checkResource.Bytes.assign(checkRecord, checkRecord + PayloadCheck::RecordSize);
    resources.push_back(checkResource);
    return true;
}

// Where the sections go in the output: the movers (the sections after the
// resource section) take its place, in order; the resource section, rebuilt
// around the payload, goes last (added after the others when the stub has
// none).
struct Placement {
    bool Added = false;  // the stub has no resource section: one is added
    std::vector<Section> Moved;
    std::vector<uint64_t> MovedRva, MovedRaw;  // each mover's new address and file offset (0: no data)
    uint64_t ResourceRva = 0, ResourceRaw = 0;
    std::vector<uint8_t> Tree;  // the resource section's bytes before the payload
    uint64_t ResourceSize = 0;  // with the payload
    uint64_t ResourceRawSize = 0;
    uint64_t ImageSize = 0;
};

bool PlaceSections(Image& image, const StubLayout& layout, const std::vector<Resource>& resources,
                   uint64_t payloadSize, Placement& place) {
    const std::vector<Section>& sections = image.Sections;
    size_t first = layout.First;
    place.Added = layout.ResourceIndex < 0;
    if (place.Added) {
        uint64_t tableEnd = image.SectionTable + uint64_t{SectionHeaderSize} * (sections.size() + 1);
        uint64_t firstData = image.Stub->Size;
        for (const Section& s : sections)
            if (s.RawSize) firstData = std::min<uint64_t>(firstData, s.RawPointer);
        if (tableEnd > image.SizeOfHeaders || tableEnd > firstData)
            return Fail(image, "has no resources and no room in its headers for a resource section");
    }
    const Section last = sections.back();
    uint64_t nextRva = place.Added ? AlignUp(uint64_t{last.VirtualAddress} + last.VirtualSize, image.SectionAlignment)
                                   : sections[first].VirtualAddress;
    uint64_t nextRaw = place.Added ? AlignUp(layout.RawEnd, image.FileAlignment) : sections[first].RawPointer;
    place.Moved.assign(sections.begin() + static_cast<std::ptrdiff_t>(std::min(first + 1, sections.size())),
                       sections.end());
    for (const Section& s : place.Moved) {
        place.MovedRva.push_back(nextRva);
        place.MovedRaw.push_back(s.RawSize ? nextRaw : 0);
        nextRva = AlignUp(nextRva + s.VirtualSize, image.SectionAlignment);
        if (s.RawSize) nextRaw = AlignUp(nextRaw + s.RawSize, image.FileAlignment);
    }
    place.ResourceRva = nextRva;
    place.ResourceRaw = nextRaw;
    uint64_t payloadOffset = 0;
    if (place.ResourceRva > 0xFFFFFFFFu) return Fail(image, "the image would pass 4 GiB");
    place.Tree = BuildTree(resources, static_cast<uint32_t>(place.ResourceRva), payloadSize, payloadOffset);
    place.ResourceSize = payloadOffset + payloadSize;
    place.ResourceRawSize = AlignUp(place.ResourceSize, image.FileAlignment);
    place.ImageSize = AlignUp(place.ResourceRva + place.ResourceSize, image.SectionAlignment);
    if (place.ImageSize > 0xFFFFFFFFu || place.ResourceRawSize > 0xFFFFFFFFu)
        return Fail(image, "a payload of " + std::to_string(payloadSize) +
                               " bytes would pass the 4 GiB that a Windows program can hold");
    return true;
}

// The output's headers: sizes, the resource and relocation directories, no
// certificate table, the section table in its new order, the symbol table's
// new place; the symbols' section numbers follow the new order (in
// layout.Symbols).
bool NewHeaders(Image& image, StubLayout& layout, const Placement& place, std::vector<uint8_t>& headers) {
    const std::vector<Section>& sections = image.Sections;
    size_t first = layout.First;
    headers = image.Headers;
    uint8_t* opt = &headers[image.OptOffset];
    uint32_t oldResourceRaw = place.Added ? 0 : sections[first].RawSize;
    uint32_t resourceCharacteristics =
        place.Added ? (ScnInitializedData | ScnMemRead) : sections[first].Characteristics;
    uint64_t initialized = Get32(opt + OptSizeOfInitializedData) + place.ResourceRawSize - oldResourceRaw;
    if (initialized <= 0xFFFFFFFFu) Put32(opt + OptSizeOfInitializedData, static_cast<uint32_t>(initialized));
    Put32(opt + OptSizeOfImage, static_cast<uint32_t>(place.ImageSize));
    Put32(opt + OptCheckSum, 0);
    uint8_t* dirs = &headers[image.DirOffset];
    Put32(dirs + 8 * DirResource, static_cast<uint32_t>(place.ResourceRva));
    Put32(dirs + 8 * DirResource + 4, static_cast<uint32_t>(place.ResourceSize));
    if (image.DirCount > DirCertificate) {
        Put32(dirs + 8 * DirCertificate, 0);
        Put32(dirs + 8 * DirCertificate + 4, 0);
    }
    if (layout.RelocSize) {
        int inside = SectionOf(image, layout.RelocRva);
        if (inside >= 0 && static_cast<size_t>(inside) > first) {
            size_t m = static_cast<size_t>(inside) - first - 1;
            Put32(dirs + 8 * DirBaseReloc,
                  static_cast<uint32_t>(place.MovedRva[m] + layout.RelocRva - place.Moved[m].VirtualAddress));
        }
    }
    // Section table: the movers' headers take the resource section's slot
    // onward, the resource section's header comes last.
    std::vector<uint8_t> resourceHeader(SectionHeaderSize, 0);
    if (!place.Added) {
        std::memcpy(resourceHeader.data(), &image.Headers[sections[first].HeaderOffset], SectionHeaderSize);
    } else {
        std::memcpy(resourceHeader.data(), ".rsrc", 5);
    }
    Put32(&resourceHeader[SecVirtualSize], static_cast<uint32_t>(place.ResourceSize));
    Put32(&resourceHeader[SecVirtualAddress], static_cast<uint32_t>(place.ResourceRva));
    Put32(&resourceHeader[SecSizeOfRawData], static_cast<uint32_t>(place.ResourceRawSize));
    Put32(&resourceHeader[SecPointerToRawData], static_cast<uint32_t>(place.ResourceRaw));
    Put32(&resourceHeader[SecCharacteristics], resourceCharacteristics);
    uint32_t slot = image.SectionTable + SectionHeaderSize * static_cast<uint32_t>(first);
    for (size_t m = 0; m < place.Moved.size(); m++) {
        uint8_t* h = &headers[slot + SectionHeaderSize * m];
        std::memcpy(h, &image.Headers[place.Moved[m].HeaderOffset], SectionHeaderSize);
        Put32(h + SecVirtualAddress, static_cast<uint32_t>(place.MovedRva[m]));
        Put32(h + SecPointerToRawData, static_cast<uint32_t>(place.MovedRaw[m]));
    }
    std::memcpy(&headers[slot + SectionHeaderSize * place.Moved.size()], resourceHeader.data(), SectionHeaderSize);
    uint8_t* newFileHeader = &headers[image.PeOffset + 4];
    if (place.Added) Put16(newFileHeader + CoffNumberOfSections, static_cast<uint32_t>(sections.size() + 1));
    uint64_t symbolsOut = place.ResourceRaw + place.ResourceRawSize;
    if (layout.SymbolsAt) {
        Put32(newFileHeader + CoffPointerToSymbolTable, static_cast<uint32_t>(symbolsOut));
        // Symbols name their section by its 1-based place in the table,
        // which changed for the resource section and the movers.
        for (uint64_t i = 0; i < layout.SymbolCount; i++) {
            uint8_t* record = &layout.Symbols[SymbolSize * i];
            int16_t number = static_cast<int16_t>(Get16(record + SymSectionNumber));
            size_t resourceNumber = first + 1;
            if (!place.Added && number > 0 && static_cast<size_t>(number) >= resourceNumber) {
                int16_t renumbered = static_cast<size_t>(number) == resourceNumber
                                         ? static_cast<int16_t>(sections.size())
                                         : static_cast<int16_t>(number - 1);
                Put16(record + SymSectionNumber, static_cast<uint16_t>(renumbered));
            }
            i += record[SymAuxCount];
        }
    }
    if (symbolsOut + layout.Symbols.size() > 0xFFFFFFFFu) return Fail(image, "the output would pass 4 GiB");
    return true;
}

// The output, in file order: headers and the sections that stay, the
// movers, the resource section with the payload last, the symbol table.
bool WriteImage(Image& image, const StubLayout& layout, const Placement& place, const std::vector<uint8_t>& headers,
                InputFile& payload, uint64_t payloadSize, OutputFile& output) {
    InputFile& stub = *image.Stub;
    const std::vector<Section>& sections = image.Sections;
    uint64_t keptEnd = place.Added ? layout.RawEnd : sections[layout.First].RawPointer;
    Write(output, headers.data(), headers.size());
    if (!CopyRange(stub, headers.size(), keptEnd - headers.size(), output)) return Fail(image, "cannot read it");
    WriteZeros(output, (place.Added ? AlignUp(layout.RawEnd, image.FileAlignment) : keptEnd) - keptEnd);
    for (const Section& moved : place.Moved) {
        if (!moved.RawSize) continue;
        if (!CopyRange(stub, moved.RawPointer, moved.RawSize, output)) return Fail(image, "cannot read it");
        WriteZeros(output, AlignUp(moved.RawSize, image.FileAlignment) - moved.RawSize);
    }
    Write(output, place.Tree.data(), place.Tree.size());
    if (!CopyRange(payload, 0, payloadSize, output)) {
        image.Error = payload.Shown + ": cannot read the payload";
        return false;
    }
    WriteZeros(output, place.ResourceRawSize - place.ResourceSize);
    Write(output, layout.Symbols.data(), layout.Symbols.size());
    return true;
}

}  // namespace

bool LooksLikePe(InputFile& file) {
    uint8_t dos[64], signature[4];
    return ReadAt(file, 0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z' &&
           ReadAt(file, Get32(dos + 0x3C), signature, 4) && std::memcmp(signature, "PE\0\0", 4) == 0;
}

bool WritePeInstaller(InputFile& stub, InputFile& payload, uint64_t payloadSize, const uint8_t* checkRecord,
                      OutputFile& output, uint64_t& checksumOffset, PeReport& report, std::string& error) {
    Image image;
    image.Stub = &stub;
    auto failed = [&]() {
        error = image.Error;
        return false;
    };
    if (!ReadHeaders(image)) return failed();
    report.Pe32Plus = image.Pe32Plus;
    StubLayout layout;
    if (!ReadLayout(image, layout)) return failed();
    report.SignatureRemoved = layout.CertificateSize != 0;
    std::vector<Resource> resources;
    if (!CollectResources(image, layout, checkRecord, resources, report)) return failed();
    Placement place;
    if (!PlaceSections(image, layout, resources, payloadSize, place)) return failed();
    std::vector<uint8_t> headers;
    if (!NewHeaders(image, layout, place, headers)) return failed();
    checksumOffset = image.OptOffset + OptCheckSum;
    if (!WriteImage(image, layout, place, headers, payload, payloadSize, output)) return failed();
    return true;
}

}  // namespace Pack
