// The names a built library exports, read from the file itself: the defined
// global symbols of an ELF dynamic symbol table, or the named exports of a PE
// export directory. Raises std::runtime_error for a file it cannot read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::testing {

namespace export_detail {

// Loads a whole library file into memory and collects its exported names as a sorted set, so file
// order and repeats do not matter to a comparison. ExportedNames picks the parser from the leading
// magic bytes. The ELF path walks the section headers to the dynamic symbols, while the PE path
// follows the export directory through section-mapped addresses. Both take each field through the
// bounds-checked Bytes, so a damaged offset ends in an exception instead of a read outside the
// buffer.
class Bytes {
public:
    explicit Bytes(std::vector<unsigned char> data) : data_(std::move(data)) {}
    size_t Size() const { return data_.size(); }
    uint64_t Read(size_t offset, size_t width) const {
        // The second test catches wrap-around: an offset two below the top of size_t's range plus
        // width 4 wraps to 2, which would pass the first test alone.
        if (offset + width > data_.size() || offset + width < offset)
            throw std::runtime_error("library file is truncated");
        uint64_t v = 0;
        // Assembles the value lowest byte first, whatever the host's byte order: 50 45 00 00
        // becomes 0x4550. Width must not exceed 8, or the shift would reach the size of the type.
        for (size_t i = 0; i < width; ++i) v |= uint64_t(data_[offset + i]) << (8 * i);
        return v;
    }
    std::string CString(size_t offset) const {
        std::string s;
        while (offset < data_.size() && data_[offset] != 0) s += char(data_[offset++]);
        // The loop ends at a zero byte or at the end of the data. Only the second leaves offset at
        // or past the size, as does a start offset that was already outside.
        if (offset >= data_.size()) throw std::runtime_error("unterminated name");
        return s;
    }
    bool StartsWith(const char* magic) const {
        size_t n = std::strlen(magic);
        return data_.size() >= n && std::memcmp(data_.data(), magic, n) == 0;
    }

private:
    std::vector<unsigned char> data_;
};

// Little-endian ELF32 or ELF64.
inline std::set<std::string> ElfExports(const Bytes& f) {
    const bool is64 = f.Read(4, 1) == 2;
    if (f.Read(5, 1) != 1) throw std::runtime_error("big-endian ELF is not read here");
    const size_t shoff = f.Read(is64 ? 0x28 : 0x20, is64 ? 8 : 4);
    const size_t shentsize = f.Read(is64 ? 0x3A : 0x2E, 2);
    const size_t shnum = f.Read(is64 ? 0x3C : 0x30, 2);
    // Section headers form an array of shentsize-byte entries starting at shoff. The lambdas below
    // read one field of entry i, with offsets that depend on the 32-bit or 64-bit layout.
    auto section = [&](size_t i) { return shoff + i * shentsize; };
    auto type = [&](size_t i) { return f.Read(section(i) + 4, 4); };
    auto offset = [&](size_t i) { return f.Read(section(i) + (is64 ? 0x18 : 0x10), is64 ? 8 : 4); };
    auto size = [&](size_t i) { return f.Read(section(i) + (is64 ? 0x20 : 0x14), is64 ? 8 : 4); };
    auto link = [&](size_t i) { return f.Read(section(i) + (is64 ? 0x28 : 0x18), 4); };

    constexpr uint64_t SHT_DYNSYM = 11;
    std::set<std::string> names;
    for (size_t i = 0; i < shnum; ++i) {
        if (type(i) != SHT_DYNSYM) continue;
        // A symbol table's link field is the index of its string table section, and symbol names
        // are offsets into that section.
        const size_t strtab = offset(link(i));
        const size_t entsize = is64 ? 24 : 16;
        for (size_t s = 0; s < size(i) / entsize; ++s) {
            const size_t sym = offset(i) + s * entsize;
            const size_t name = f.Read(sym, 4);
            // The two layouts order their fields differently: ELF64 puts info, other and shndx
            // right after the name, ELF32 after value and size.
            const uint64_t info = f.Read(sym + (is64 ? 4 : 12), 1);
            const uint64_t other = f.Read(sym + (is64 ? 5 : 13), 1);
            const uint64_t shndx = f.Read(sym + (is64 ? 6 : 14), 2);
            // The binding is the high half of the byte: 0x12 gives 1, a global symbol, with the
            // type 2 in the low half.
            const uint64_t bind = info >> 4;
            const bool global = bind == 1 || bind == 2 || bind == 10;  // GLOBAL, WEAK, GNU_UNIQUE
            const bool visible = (other & 3) == 0 || (other & 3) == 3;  // DEFAULT, PROTECTED
            // Section index 0 marks an undefined symbol, one the library imports, so it is no
            // export.
            if (shndx == 0 || !global || !visible) continue;
            names.insert(f.CString(strtab + name));
        }
    }
    return names;
}

inline std::set<std::string> PeExports(const Bytes& f) {
    const size_t pe = f.Read(0x3C, 4);
    if (f.Read(pe, 4) != 0x4550) throw std::runtime_error("no PE signature");
    const size_t coff = pe + 4;
    const size_t sections = f.Read(coff + 2, 2);
    const size_t optionalSize = f.Read(coff + 16, 2);
    const size_t optional = coff + 20;
    const bool plus = f.Read(optional, 2) == 0x20B;
    // The data directories start after the fixed optional header fields, which take 16 bytes more
    // in PE32+. The export directory is the first entry.
    const size_t directories = optional + (plus ? 112 : 96);
    const size_t exportRva = f.Read(directories, 4);
    if (exportRva == 0) return {};
    const size_t table = optional + optionalSize;
    // Turns a load-time address into a file position through the section that covers it. With a
    // section at 0x2000 stored at 0x600, address 0x2010 gives 0x610.
    auto fileOffset = [&](size_t rva) -> size_t {
        for (size_t i = 0; i < sections; ++i) {
            const size_t h = table + i * 40;
            const size_t va = f.Read(h + 12, 4), rawSize = f.Read(h + 16, 4), raw = f.Read(h + 20, 4);
            const size_t virtualSize = std::max<size_t>(f.Read(h + 8, 4), rawSize);
            if (rva >= va && rva < va + virtualSize) return rva - va + raw;
        }
        throw std::runtime_error("address outside every section");
    };
    const size_t dir = fileOffset(exportRva);
    const size_t count = f.Read(dir + 24, 4);
    const size_t namesAt = fileOffset(f.Read(dir + 32, 4));
    std::set<std::string> names;
    // The name table holds 4-byte addresses, not text, so each entry is mapped to a file position
    // before its string is read. Exports that have only an ordinal do not appear in it.
    for (size_t i = 0; i < count; ++i) names.insert(f.CString(fileOffset(f.Read(namesAt + 4 * i, 4))));
    return names;
}

}  // namespace export_detail

inline std::set<std::string> ExportedNames(const std::string& osPath) {
    std::ifstream in(osPath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + osPath);
    std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    export_detail::Bytes bytes(std::move(data));
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
    // would become part of the escape.
    if (bytes.StartsWith("\x7F" "ELF")) return export_detail::ElfExports(bytes);
    if (bytes.StartsWith("MZ")) return export_detail::PeExports(bytes);
    throw std::runtime_error(osPath + " is neither ELF nor PE");
}

}  // namespace vorn::testing
