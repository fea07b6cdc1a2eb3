// Text helpers for GBK (code page 936) held in std::string.
//
// A GBK lead byte is 0x81..0xFE and is followed by one trail byte
// (0x40..0xFE, which may be an ASCII letter or 0x5C '\'). "Without regard to
// case" folds ASCII letters only and never a trail byte; the path helpers treat
// a trail byte 0x5C as part of its character, never as a delimiter.
//
// Implemented here (host/core/GBKText.cpp).
#pragma once

#include <string>
#include <string_view>

#include "host/core/RuntimeApi.h"

namespace vorn::text {

// True for a byte that starts a double-byte character.
constexpr bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// ASCII upper case of single-byte characters; double-byte characters unchanged.
VORN_API std::string UpperCase(std::string_view s);
// UpperCase into `out`, whose storage is reused (a lookup that folds name
// after name allocates only for one longer than all before).
VORN_API void UpperCaseInto(std::string_view s, std::string& out);
// <0, 0, >0 like strcmp, folding ASCII letters of single-byte characters only.
VORN_API int CompareText(std::string_view a, std::string_view b);
VORN_API bool SameText(std::string_view a, std::string_view b);
// Plain substring search over the bytes (a marker test).
VORN_API bool ContainsText(std::string_view haystack, std::string_view needle);
// A name as messages show it: between double quotes, its bytes unchanged.
inline std::string Quoted(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    out += name;
    out += '"';
    return out;
}

// The path delimiter of the running platform: '\' on Windows, '/' elsewhere.
VORN_API char PathDelim();

// Position of the last delimiter of `path` that is a real delimiter (not a
// trail byte), or npos. With '\' the scan is double-byte aware.
VORN_API std::string::size_type LastDelimiter(std::string_view path, char delim);
// The name after the last delimiter.
VORN_API std::string ExtractFileName(std::string_view path, char delim = PathDelim());
// Everything up to and including the last delimiter.
VORN_API std::string ExtractFilePath(std::string_view path, char delim = PathDelim());
// The extension of the file name, with its dot, or empty.
VORN_API std::string ExtractFileExt(std::string_view path, char delim = PathDelim());
// `path` ending in exactly one trailing delimiter (added when missing).
VORN_API std::string IncludeTrailingPathDelimiter(std::string_view path,
                                                  char delim = PathDelim());
// The file name's extension replaced by `ext` (which carries its dot, or is empty).
VORN_API std::string ChangeFileExt(std::string_view path, std::string_view ext,
                                   char delim = PathDelim());

// Real conversions (iconv on Linux, the Windows API on Windows). Text with no
// GBK form, or bytes that are not valid input, raise ETextConversionError
// naming `where` and the byte offset.
VORN_API std::string Utf8ToGbk(std::string_view utf8, std::string_view where = {});
VORN_API std::string GbkToUtf8(std::string_view gbk, std::string_view where = {});
// Utf8ToGbk into `out`, whose storage is reused: a reader converting text
// after text allocates only when one is longer than all before. `out` holds
// the GBK text after; raises as Utf8ToGbk, `out` then unspecified.
VORN_API void Utf8ToGbkInto(std::string_view utf8, std::string& out, std::string_view where = {});
// GbkToUtf8 into `out`, whose storage is reused, as Utf8ToGbkInto.
VORN_API void GbkToUtf8Into(std::string_view gbk, std::string& out, std::string_view where = {});
// Writes GbkToUtf8(gbk) at `dst`, which has room for gbk.size() * 3 / 2
// bytes, where the tables below hold every character of it: the end of what
// it wrote. Nil for text that needs the codec (which GbkToUtf8 then
// converts, or raises for). Raises only what filling a table on first use
// may raise, as GbkToUtf8 does.
VORN_API char* GbkToUtf8At(std::string_view gbk, char* dst);
// GbkToUtf8At for text that a JSON string holds as it is once converted: nil
// as well where a single-byte character is a quote, a backslash or a control
// character (below 0x20). `dst` has room for gbk.size() * 3 / 2 + 1 bytes
// (one more than GbkToUtf8At's, which the last character may touch).
VORN_API char* GbkToPlainUtf8At(std::string_view gbk, char* dst);

// The conversions above look each character up in tables that are filled
// from the platform's codec the first time text needs them, a few at a time.
// This fills every table that holds a character of GBK at once (some
// milliseconds): for a process that starts many children as copies of
// itself, which then find them filled instead of each filling its own.
VORN_API void FillConversionTables();

// File-system names: a GBK path to the form the OS calls take (UTF-8 on Linux;
// on Windows the ANSI code page is GBK, so the bytes pass unchanged).
VORN_API std::string GbkToOsPath(std::string_view gbkPath);

}  // namespace vorn::text
