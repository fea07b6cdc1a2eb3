#include "host/core/GBKText.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/Exceptions.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace vorn::text {

namespace {

unsigned char Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Length in bytes of the character that starts at `i`: a lead byte takes its
// trail byte with it, unless the text ends right after the lead byte.
std::size_t CharLength(std::string_view s, std::size_t i) {
    return (IsLeadByte(Byte(s, i)) && i + 1 < s.size()) ? 2 : 1;
}

// Folds one string in step with another: `trail` tells that the next byte is
// the second byte of a double-byte character and must not be folded.
struct FoldingReader {
    std::string_view s;
    std::size_t pos = 0;
    bool trail = false;

    unsigned char Next() {
        unsigned char c = Byte(s, pos++);
        if (trail) {
            trail = false;
            return c;
        }
        if (IsLeadByte(c) && pos < s.size()) {
            trail = true;
            return c;
        }
        return static_cast<unsigned char>(UpperAscii(char(c)));
    }
};

// The last position holding one of `delims` as a single-byte character.
std::string::size_type LastOf(std::string_view path, std::string_view delims) {
    std::string::size_type found = std::string::npos;
    for (std::size_t i = 0; i < path.size(); i += CharLength(path, i)) {
        if (delims.find(path[i]) != std::string_view::npos) found = i;
    }
    return found;
}

// With the Windows delimiter a drive ("C:") also ends the folder part. With
// '/' a backslash that is no trail byte separates folders too, as the file
// calls read it: a path written the Windows way names the same file on
// every platform.
std::string FolderDelims(char delim) {
    std::string d(1, delim);
    if (delim == '\\') d += ':';
    if (delim == '/') d += '\\';
    return d;
}

// Start of the file name's extension (its dot), or npos.
std::string::size_type ExtensionStart(std::string_view path, char delim) {
    auto i = LastOf(path, "." + FolderDelims(delim));
    if (i == std::string::npos || path[i] != '.') return std::string::npos;
    return i;
}

std::string Prefix(std::string_view where) {
    return where.empty() ? std::string() : std::string(where) + ": ";
}

[[noreturn]] void RaiseInvalidInput(std::string_view where, const char* encoding,
                                    std::size_t offset) {
    throw ETextConversionError(Prefix(where) + "invalid " + encoding + " text at byte offset " +
                               std::to_string(offset));
}

[[noreturn]] void RaiseNoGbkForm(std::string_view where, uint32_t codePoint, std::size_t offset) {
    char cp[16];
    std::snprintf(cp, sizeof cp, "U+%04X", unsigned(codePoint));
    throw ETextConversionError(Prefix(where) + "character " + cp + " at byte offset " +
                               std::to_string(offset) + " has no GBK form");
}

[[noreturn]] void RaiseNoUnicodeForm(std::string_view where, std::size_t offset) {
    throw ETextConversionError(Prefix(where) + "GBK character at byte offset " +
                               std::to_string(offset) + " has no Unicode form");
}

// One decoded UTF-8 character.
struct CodePoint {
    uint32_t value;
    std::size_t offset;
    std::size_t length;
};

// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
std::vector<CodePoint> DecodeUtf8(std::string_view s, std::string_view where) {
    std::vector<CodePoint> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = Byte(s, i);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                     : (c & 0xF8) == 0xF0   ? 4
                                                            : 0;
        if (len == 0 || i + len > s.size()) RaiseInvalidInput(where, "UTF-8", i);
        uint32_t v = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char t = Byte(s, i + k);
            if ((t & 0xC0) != 0x80) RaiseInvalidInput(where, "UTF-8", i);
            v = (v << 6) | (t & 0x3Fu);
        }
        static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (v < kMinimum[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            RaiseInvalidInput(where, "UTF-8", i);
        out.push_back({v, i, len});
        i += len;
    }
    return out;
}

bool IsGbkTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Checks the byte structure of GBK text (every lead byte has a trail byte)
// and gives the offset and length of each character.
std::vector<std::pair<std::size_t, std::size_t>> SplitGbk(std::string_view s,
                                                          std::string_view where) {
    std::vector<std::pair<std::size_t, std::size_t>> chars;
    chars.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = Byte(s, i);
        if (c == 0xFF) RaiseInvalidInput(where, "GBK", i);
        if (!IsLeadByte(c)) {
            chars.emplace_back(i, 1);
            ++i;
            continue;
        }
        if (i + 1 >= s.size() || !IsGbkTrailByte(Byte(s, i + 1))) RaiseInvalidInput(where, "GBK", i);
        chars.emplace_back(i, 2);
        i += 2;
    }
    return chars;
}

#if defined(_WIN32)

constexpr UINT kGbkCodePage = 936;

std::wstring Utf16Of(const CodePoint& cp) {
    if (cp.value < 0x10000) return std::wstring(1, wchar_t(cp.value));
    uint32_t v = cp.value - 0x10000;
    return std::wstring{wchar_t(0xD800 + (v >> 10)), wchar_t(0xDC00 + (v & 0x3FF))};
}

// Encodes UTF-16 in code page 936; false when a character has no GBK form.
bool WideToGbk(const std::wstring& wide, std::string& out) {
    out.clear();
    if (wide.empty()) return true;
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out.resize(std::size_t(n));
    n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                            out.data(), n, nullptr, &usedDefault);
    return n > 0 && !usedDefault;
}

// Decodes code page 936 to UTF-16; false when the bytes have no Unicode form.
bool GbkToWide(std::string_view gbk, std::wstring& out) {
    out.clear();
    if (gbk.empty()) return true;
    int n = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), int(gbk.size()),
                                nullptr, 0);
    if (n <= 0) return false;
    out.resize(std::size_t(n));
    n = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), int(gbk.size()),
                            out.data(), n);
    return n > 0;
}

std::string WideToUtf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

// The codec's GBK form of one BMP code point; false when it has none.
bool CodecGbkOf(uint32_t codePoint, std::string& out) {
    return WideToGbk(std::wstring(1, wchar_t(codePoint)), out);
}

// The codec's UTF-8 form of one GBK character; false when it has none.
bool CodecUtf8Of(std::string_view gbkChar, std::string& out) {
    std::wstring wide;
    if (!GbkToWide(gbkChar, wide)) return false;
    out = WideToUtf8(wide);
    return true;
}

// The codec's forms of many characters, asked one at a time: forms[i] is
// the form of codePoints[i] (gbkChars[i]), empty when it has none.
std::vector<std::string> CodecGbkForms(const std::vector<uint32_t>& codePoints) {
    std::vector<std::string> forms(codePoints.size());
    for (std::size_t i = 0; i < codePoints.size(); ++i)
        if (!CodecGbkOf(codePoints[i], forms[i])) forms[i].clear();
    return forms;
}

std::vector<std::string> CodecUtf8Forms(const std::vector<std::string>& gbkChars) {
    std::vector<std::string> forms(gbkChars.size());
    for (std::size_t i = 0; i < gbkChars.size(); ++i)
        if (!CodecUtf8Of(gbkChars[i], forms[i])) forms[i].clear();
    return forms;
}

std::string EncodeGbk(std::string_view utf8, std::string_view where) {
    std::vector<CodePoint> cps = DecodeUtf8(utf8, where);
    std::wstring wide;
    wide.reserve(cps.size());
    for (const CodePoint& cp : cps) wide += Utf16Of(cp);
    std::string out;
    if (WideToGbk(wide, out)) return out;
    // Rare path: find the character that has no GBK form to say where it is.
    std::string one;
    for (const CodePoint& cp : cps)
        if (!WideToGbk(Utf16Of(cp), one)) RaiseNoGbkForm(where, cp.value, cp.offset);
    RaiseNoGbkForm(where, cps.empty() ? 0 : cps.front().value, 0);
}

std::string DecodeGbk(std::string_view gbk, std::string_view where) {
    auto chars = SplitGbk(gbk, where);
    std::wstring wide;
    if (GbkToWide(gbk, wide)) return WideToUtf8(wide);
    for (const auto& [offset, length] : chars)
        if (!GbkToWide(gbk.substr(offset, length), wide)) RaiseNoUnicodeForm(where, offset);
    RaiseNoUnicodeForm(where, 0);
}

#else

// One iconv descriptor per direction and thread, opened on first use and
// reset before each conversion; glibc's "CP936" table matches code page 936
// (including 0x80 for the euro sign).
class IconvConverter {
public:
    IconvConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw ETextConversionError(std::string("no converter from ") + from + " to " + to);
    }
    ~IconvConverter() { iconv_close(cd_); }
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    // Converts all of `in`; on failure gives false and the offset of the
    // first byte that could not be converted.
    bool Convert(std::string_view in, std::string& out, std::size_t& failedAt) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a failed call may leave a shift state
        out.assign(in.size() * 2 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        std::size_t written = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + written;
            std::size_t dstLeft = out.size() - written;
            std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            written = out.size() - dstLeft;
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            failedAt = in.size() - srcLeft;
            return false;
        }
        out.resize(written);
        return true;
    }

    // Each of `units` (the bytes of one character each) converted as Convert
    // converts it alone, "" for one that has no form, in one call of the
    // codec plus one for each unit without a form. The units go to the codec
    // separated by '\n', which is a byte of no other character's form in
    // either direction, so the answer splits back into the units' forms; an
    // answer that does not split so is asked again one unit at a time.
    std::vector<std::string> ConvertEach(const std::vector<std::string>& units) {
        std::string in;
        std::vector<std::size_t> starts;
        for (const std::string& unit : units) {
            starts.push_back(in.size());
            in += unit;
            in += '\n';
        }
        std::vector<bool> formless(units.size(), false);
        std::string out(in.size() * 2 + 16, '\0');
        std::size_t written = 0;
        std::size_t done = 0;
        while (done < in.size()) {
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            char* src = in.data() + done;
            std::size_t srcLeft = in.size() - done;
            char* dst = out.data() + written;
            std::size_t dstLeft = out.size() - written;
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            written = out.size() - dstLeft;
            done = in.size() - srcLeft;
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // The codec stops at the first byte of a unit without a form.
            const auto at = std::lower_bound(starts.begin(), starts.end(), done);
            if (at == starts.end() || *at != done) return OneByOne(units);
            const std::size_t k = std::size_t(at - starts.begin());
            formless[k] = true;
            done = k + 1 < starts.size() ? starts[k + 1] : in.size();
        }
        const std::string_view answer(out.data(), written);
        std::vector<std::string> forms(units.size());
        std::size_t from = 0;
        for (std::size_t k = 0; k < units.size(); ++k) {
            if (formless[k]) continue;
            const std::size_t end = answer.find('\n', from);
            if (end == std::string_view::npos) return OneByOne(units);
            forms[k] = std::string(answer.substr(from, end - from));
            from = end + 1;
        }
        if (from != answer.size()) return OneByOne(units);
        return forms;
    }

private:
    std::vector<std::string> OneByOne(const std::vector<std::string>& units) {
        std::vector<std::string> forms(units.size());
        std::size_t failedAt = 0;
        for (std::size_t k = 0; k < units.size(); ++k)
            if (!Convert(units[k], forms[k], failedAt)) forms[k].clear();
        return forms;
    }

    iconv_t cd_;
};

IconvConverter& ToGbkConverter() {
    thread_local IconvConverter conv("CP936", "UTF-8");
    return conv;
}

IconvConverter& ToUtf8Converter() {
    thread_local IconvConverter conv("UTF-8", "CP936");
    return conv;
}

// The UTF-8 form of a BMP code point (not a surrogate).
std::string Utf8OfBmp(uint32_t codePoint) {
    std::string utf8;
    if (codePoint < 0x80) {
        utf8 += char(codePoint);
        return utf8;
    }
    if (codePoint < 0x800) {
        utf8 += char(0xC0 | (codePoint >> 6));
    } else {
        utf8 += char(0xE0 | (codePoint >> 12));
        utf8 += char(0x80 | ((codePoint >> 6) & 0x3F));
    }
    utf8 += char(0x80 | (codePoint & 0x3F));
    return utf8;
}

// The codec's forms of many characters at once: forms[i] is the form of
// codePoints[i] (gbkChars[i]), empty when it has none.
std::vector<std::string> CodecGbkForms(const std::vector<uint32_t>& codePoints) {
    std::vector<std::string> units;
    units.reserve(codePoints.size());
    for (uint32_t v : codePoints) units.push_back(Utf8OfBmp(v));
    return ToGbkConverter().ConvertEach(units);
}

std::vector<std::string> CodecUtf8Forms(const std::vector<std::string>& gbkChars) {
    return ToUtf8Converter().ConvertEach(gbkChars);
}

// Unicode's tag characters, which glibc's iconv leaves out of a text it
// converts to a code page without a word, as if they were not there.
bool IsTagCharacter(uint32_t v) { return v >= 0xE0000 && v <= 0xE007F; }

std::string EncodeGbk(std::string_view utf8, std::string_view where) {
    std::vector<CodePoint> cps = DecodeUtf8(utf8, where);
    // GBK has no form for them: dropped, the text would come back without them.
    for (const CodePoint& cp : cps)
        if (IsTagCharacter(cp.value)) RaiseNoGbkForm(where, cp.value, cp.offset);
    std::string out;
    std::size_t failedAt = 0;
    if (ToGbkConverter().Convert(utf8, out, failedAt)) return out;
    for (const CodePoint& cp : cps)
        if (cp.offset + cp.length > failedAt) RaiseNoGbkForm(where, cp.value, cp.offset);
    RaiseNoGbkForm(where, 0, failedAt);
}

std::string DecodeGbk(std::string_view gbk, std::string_view where) {
    SplitGbk(gbk, where);
    std::string out;
    std::size_t failedAt = 0;
    if (!ToUtf8Converter().Convert(gbk, out, failedAt)) RaiseNoUnicodeForm(where, failedAt);
    return out;
}

#endif

// Tables over the codec. The first time text meets a GBK lead byte, or a block
// of 256 code points, the codec above is asked for every character of it (in
// one go where it can answer so) and the answers are kept, so the tables give what the codec gives on each
// platform. Whatever a table has no answer for (bytes that are no character,
// a character without the other form, text beyond the BMP) sends the whole
// string to the codec path above: its result and its messages stay the
// authority. Tables are made without locks (two threads may both make one;
// the first to publish wins, the other's copy is dropped) and are kept for
// the life of the process: at most 128 KB each way.

// The UTF-8 form of one GBK character; `length` 0 when there is no answer.
struct Utf8Form {
    char bytes[3];
    uint8_t length;
};
// A lead byte's characters, by trail byte.
using Utf8Row = std::array<Utf8Form, 256>;

// The GBK forms of a block of code points, by their low byte: below 0x100 one
// byte, from 0x100 two bytes (lead byte high), 0 when there is no answer.
using GbkBlock = std::array<uint16_t, 256>;

// Up to N tables, table i made by make(i) on its first use.
template <class Table, std::size_t N, std::unique_ptr<Table> (*make)(std::size_t)>
class LazyTables {
public:
    const Table& Get(std::size_t index) {
        const Table* table = slots_[index].load(std::memory_order_acquire);
        return table ? *table : MakeAndPublish(index);
    }

private:
    // Kept out of line: the loops that call Get stay small.
    [[gnu::noinline]] const Table& MakeAndPublish(std::size_t index) {
        std::unique_ptr<Table> made = make(index);
        const Table* published = nullptr;
        if (slots_[index].compare_exchange_strong(published, made.get(),
                                                  std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
            return *made.release();
        return *published;
    }

    std::atomic<const Table*> slots_[N]{};
};

bool IsSurrogate(uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }

std::unique_ptr<Utf8Row> MakeUtf8Row(std::size_t lead) {
    std::vector<std::string> chars;
    std::vector<unsigned> trails;
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (!IsGbkTrailByte(static_cast<unsigned char>(trail))) continue;
        chars.push_back(std::string{char(lead), char(trail)});
        trails.push_back(trail);
    }
    const std::vector<std::string> forms = CodecUtf8Forms(chars);
    auto row = std::make_unique<Utf8Row>();
    for (std::size_t k = 0; k < trails.size(); ++k) {
        const std::string& utf8 = forms[k];
        if (utf8.empty() || utf8.size() > 3) continue;
        Utf8Form& form = (*row)[trails[k]];
        std::memcpy(form.bytes, utf8.data(), utf8.size());
        form.length = uint8_t(utf8.size());
    }
    return row;
}

std::unique_ptr<GbkBlock> MakeGbkBlock(std::size_t block) {
    std::vector<uint32_t> codePoints;
    for (uint32_t low = 0; low < 256; ++low) {
        const uint32_t v = uint32_t(block) << 8 | low;
        if (v >= 0x80 && !IsSurrogate(v)) codePoints.push_back(v);
    }
    const std::vector<std::string> forms = CodecGbkForms(codePoints);
    auto table = std::make_unique<GbkBlock>();
    for (std::size_t k = 0; k < codePoints.size(); ++k) {
        const std::string& gbk = forms[k];
        const uint32_t low = codePoints[k] & 0xFF;
        // A form that the packing cannot tell apart stays without an answer.
        if (gbk.size() == 1) (*table)[low] = Byte(gbk, 0);
        if (gbk.size() == 2 && Byte(gbk, 0) != 0)
            (*table)[low] = uint16_t(Byte(gbk, 0) << 8 | Byte(gbk, 1));
    }
    return table;
}

constinit LazyTables<Utf8Row, 256, MakeUtf8Row> gUtf8Rows;
constinit LazyTables<GbkBlock, 256, MakeGbkBlock> gGbkBlocks;

// GBK to UTF-8 through the tables, from `from` on, written at `dst`, which
// has room for one and a half times that (a double-byte character gives at
// most three bytes, so every form is copied whole and the room never runs
// out); the end of what was written, or nil when some character needs the
// codec path. `plainOnly`: nil as well at a single-byte character that a JSON
// string escapes, and `dst` has a byte more room, so that a form is copied
// with its length byte in one store.
template <bool plainOnly>
char* ConvertThroughTables(std::string_view gbk, std::size_t from, char* dst) {
    static_assert(sizeof(Utf8Form) == 4, "a form and its length are one word");
    for (std::size_t i = from; i < gbk.size();) {
        const unsigned char c = Byte(gbk, i);
        if (c < 0x80) {
            if (plainOnly && (c < 0x20 || c == '"' || c == '\\')) return nullptr;
            *dst++ = char(c);
            ++i;
            continue;
        }
        if (!IsLeadByte(c) || i + 1 == gbk.size()) return nullptr;
        const Utf8Form& form = gUtf8Rows.Get(c)[Byte(gbk, i + 1)];
        if (form.length == 0) return nullptr;
        std::memcpy(dst, &form, plainOnly ? sizeof form : sizeof form.bytes);
        dst += form.length;
        i += 2;
    }
    return dst;
}

// GBK to UTF-8 through the tables, from `from` on (the bytes before it are
// ASCII); false when some character needs the codec path.
bool TableGbkToUtf8(std::string_view gbk, std::size_t from, std::string& out) {
    out.resize(gbk.size() + gbk.size() / 2);
    std::memcpy(out.data(), gbk.data(), from);
    char* end = ConvertThroughTables<false>(gbk, from, out.data() + from);
    if (!end) return false;
    out.resize(std::size_t(end - out.data()));
    return true;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A code point of the BMP in its two- or three-byte UTF-8 form; `length` 0 for
// anything else (invalid, overlong, a surrogate, a four-byte form).
struct BmpChar {
    uint32_t value;
    std::size_t length;
};

// In line: it is the inner step of every conversion to GBK.
[[gnu::always_inline]] inline BmpChar DecodeBmp(std::string_view s, std::size_t i) {
    const unsigned char c = Byte(s, i);
    if ((c & 0xF0) == 0xE0) {  // first: the form of every Chinese character
        if (i + 2 >= s.size()) return {0, 0};
        const unsigned char t1 = Byte(s, i + 1), t2 = Byte(s, i + 2);
        if (!IsContinuation(t1) || !IsContinuation(t2)) return {0, 0};
        const uint32_t v = uint32_t(c & 0x0F) << 12 | uint32_t(t1 & 0x3F) << 6 | (t2 & 0x3Fu);
        if (v < 0x800 || IsSurrogate(v)) return {0, 0};
        return {v, 3};
    }
    if (c < 0xC2 || c > 0xDF || i + 1 >= s.size() || !IsContinuation(Byte(s, i + 1)))
        return {0, 0};
    return {uint32_t(c & 0x1F) << 6 | (Byte(s, i + 1) & 0x3Fu), 2};
}

// UTF-8 to GBK through the tables, from `from` on (the bytes before it are
// ASCII); false when some character needs the codec path.
bool TableUtf8ToGbk(std::string_view utf8, std::size_t from, std::string& out) {
    out.resize(utf8.size());  // no character is longer in GBK than in UTF-8
    std::memcpy(out.data(), utf8.data(), from);
    char* dst = out.data() + from;
    for (std::size_t i = from; i < utf8.size();) {
        const unsigned char c = Byte(utf8, i);
        if (c < 0x80) {
            *dst++ = char(c);
            ++i;
            continue;
        }
        const BmpChar ch = DecodeBmp(utf8, i);
        if (ch.length == 0) return false;
        i += ch.length;  // before the look-up: the next character need not wait for it
        const uint16_t form = gGbkBlocks.Get(ch.value >> 8)[ch.value & 0xFF];
        if (form == 0) return false;
        if (form > 0xFF) *dst++ = char(form >> 8);
        *dst++ = char(form & 0xFF);
    }
    out.resize(std::size_t(dst - out.data()));
    return true;
}

}  // namespace

void UpperCaseInto(std::string_view s, std::string& out) {
    // A view of `out` itself is folded from a copy: resizing `out` writes
    // its terminator over the view's last byte.
    const std::less<const char*> before;
    if (!before(s.data(), out.data()) && before(s.data(), out.data() + out.size())) {
        UpperCaseInto(std::string(s), out);
        return;
    }
    // Resized and written in one pass: most folded names fit where the last
    // one was, and a general assign costs more than the folding.
    const std::size_t n = s.size();
    out.resize(n);
    char* const p = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        p[i] = UpperAscii(char(c));
        if (IsLeadByte(c) && i + 1 < n) {
            ++i;  // its trail byte is no letter of its own
            p[i] = s[i];
        }
    }
}

std::string UpperCase(std::string_view s) {
    std::string out;
    UpperCaseInto(s, out);
    return out;
}

int CompareText(std::string_view a, std::string_view b) {
    FoldingReader ra{a}, rb{b};
    while (ra.pos < a.size() && rb.pos < b.size()) {
        unsigned char x = ra.Next(), y = rb.Next();
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

bool ContainsText(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

char PathDelim() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

std::string::size_type LastDelimiter(std::string_view path, char delim) {
    return LastOf(path, std::string_view(&delim, 1));
}

std::string ExtractFileName(std::string_view path, char delim) {
    auto i = LastOf(path, FolderDelims(delim));
    return std::string(i == std::string::npos ? path : path.substr(i + 1));
}

std::string ExtractFilePath(std::string_view path, char delim) {
    auto i = LastOf(path, FolderDelims(delim));
    return i == std::string::npos ? std::string() : std::string(path.substr(0, i + 1));
}

std::string ExtractFileExt(std::string_view path, char delim) {
    auto i = ExtensionStart(path, delim);
    return i == std::string::npos ? std::string() : std::string(path.substr(i));
}

std::string IncludeTrailingPathDelimiter(std::string_view path, char delim) {
    std::string out(path);
    if (!path.empty() && LastDelimiter(path, delim) == path.size() - 1) return out;
    out += delim;
    return out;
}

std::string ChangeFileExt(std::string_view path, std::string_view ext, char delim) {
    auto i = ExtensionStart(path, delim);
    std::string out(i == std::string::npos ? path : path.substr(0, i));
    out += ext;
    return out;
}

namespace {
// Seven-bit text reads the same in UTF-8 and in GBK: most names, codes and
// numbers in a file need no converter at all. The position of the first byte
// that is not ASCII, or the size.
std::size_t AsciiPrefix(std::string_view s) {
    std::size_t i = 0;
    // Eight bytes at a time: a byte from 0x80 has its high bit set.
    for (uint64_t w; i + 8 <= s.size(); i += 8) {
        std::memcpy(&w, s.data() + i, sizeof w);
        if (w & 0x8080808080808080u) break;
    }
    while (i < s.size() && Byte(s, i) < 0x80) ++i;
    return i;
}
}  // namespace

void Utf8ToGbkInto(std::string_view utf8, std::string& out, std::string_view where) {
    const std::size_t ascii = AsciiPrefix(utf8);
    if (ascii == utf8.size()) {
        out.assign(utf8);
        return;
    }
    if (TableUtf8ToGbk(utf8, ascii, out)) return;
    out = EncodeGbk(utf8, where);
}

std::string Utf8ToGbk(std::string_view utf8, std::string_view where) {
    std::string out;
    Utf8ToGbkInto(utf8, out, where);
    return out;
}

void FillConversionTables() {
    // Every GBK character's row, and with it the blocks of code points that
    // hold one: a block without any has nothing for its table to answer.
    std::array<bool, 256> blocks{};
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (const Utf8Form& form : gUtf8Rows.Get(lead)) {
            if (form.length < 2) continue;
            const BmpChar ch = DecodeBmp(std::string_view(form.bytes, form.length), 0);
            if (ch.length == form.length) blocks[ch.value >> 8] = true;
        }
    }
    for (std::size_t block = 0; block < blocks.size(); ++block)
        if (blocks[block]) gGbkBlocks.Get(block);
}

void GbkToUtf8Into(std::string_view gbk, std::string& out, std::string_view where) {
    const std::size_t ascii = AsciiPrefix(gbk);
    if (ascii == gbk.size()) {
        out.assign(gbk);
        return;
    }
    if (TableGbkToUtf8(gbk, ascii, out)) return;
    out = DecodeGbk(gbk, where);
}

char* GbkToUtf8At(std::string_view gbk, char* dst) { return ConvertThroughTables<false>(gbk, 0, dst); }

char* GbkToPlainUtf8At(std::string_view gbk, char* dst) { return ConvertThroughTables<true>(gbk, 0, dst); }

std::string GbkToUtf8(std::string_view gbk, std::string_view where) {
    std::string out;
    GbkToUtf8Into(gbk, out, where);
    return out;
}

std::string GbkToOsPath(std::string_view gbkPath) {
#if defined(_WIN32)
    return std::string(gbkPath);
#else
    return GbkToUtf8(gbkPath, "file name");
#endif
}

}  // namespace vorn::text
