/*
 * Compares, splits and converts byte strings in GBK, where the second byte of a character may
 * equal a letter or a backslash. The folding and path tests therefore place such characters
 * wherever a plain byte scan would go wrong. The conversion tests first use hand-written pairs and
 * exact error messages, then sweep the double-byte codes and the code points up to U+FFFF. The
 * sweeps take their expected results from the platform's own codec, the Windows API or iconv,
 * asked for one character at a time. Long rows are converted as well, so a fault that depends on
 * neighbouring characters also shows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

using namespace vorn;
using namespace vorn::text;
using vorn::testing::MessageOf;

namespace {

// 乤 and 丄: two GBK characters whose trail bytes are 'a' and 'A'.
const std::string kTrailLowerA = "\x81\x61";
const std::string kTrailUpperA = "\x81\x41";
// 表: trail byte 0xED.
const std::string kBiao = "\xB1\xED";
// 昞: its trail byte is 0x5C, the byte of '\'.
const std::string kTrail5C = "\x95\x5C";

// The expected sign holds for a against b; the loop derives the reverse order from it.
struct FoldCase {
    std::string a, b;
    int expected;  // sign of CompareText(a, b)
};

// Reduces a result to -1, 0 or 1, since the tests rely on the sign of CompareText and not on its
// size.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Folding goes by character. Folding each byte would turn 0x81 0x61 into 0x81 0x41 and make two
// different characters equal; here the first must sort after the second.
TEST(TextCaseFolding, CompareTextFoldsSingleByteLettersOnly) {
    const FoldCase cases[] = {
        {"abc", "ABC", 0},
        {"Project.NKB4", "project.nkb4", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"", "", 0},
        {"", "a", -1},
        {"[", "a", 1},  // 'a' folds to 'A' (0x41), below '[' (0x5B)
        {kTrailLowerA, kTrailUpperA, 1},
        {kTrailUpperA, kTrailLowerA, -1},
        {kTrailLowerA, kTrailLowerA, 0},
        {"x" + kTrailLowerA + "y", "X" + kTrailLowerA + "Y", 0},
        {"x" + kTrailLowerA, "X" + kTrailUpperA, 1},
        {kBiao + "a", kBiao + "A", 0},
        // A lone lead byte at the end has no trail byte to protect.
        {"a\x81", "A\x81", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(Sign(CompareText(c.a, c.b)), c.expected);
        // Swapping the arguments must flip the sign, and equal strings must stay equal.
        EXPECT_EQ(Sign(CompareText(c.b, c.a)), -c.expected);
        EXPECT_EQ(SameText(c.a, c.b), c.expected == 0);
    }
}

TEST(TextCaseFolding, UpperCaseKeepsDoubleByteCharacters) {
    EXPECT_EQ(UpperCase("abc" + kTrailLowerA + "def"), "ABC" + kTrailLowerA + "DEF");
    // After a whole character the scan starts afresh, so the second 0x81 is again a lead byte and
    // its 0x61 stays as it is.
    EXPECT_EQ(UpperCase(kTrailLowerA + kTrailLowerA), kTrailLowerA + kTrailLowerA);
    // A trail byte that looks like a lead byte does not start a character.
    EXPECT_EQ(UpperCase("\x81\x81z"), "\x81\x81Z");
    EXPECT_EQ(UpperCase(""), "");
}

TEST(TextCaseFolding, UpperCaseIntoReusesItsStorageAndMayFoldAViewOfIt) {
    std::string out = "a longer name folded before this one";
    // The old content of out is longer than the result, so leftover characters would show in the
    // comparison.
    UpperCaseInto("ab" + kTrailLowerA + "\x81", out);
    EXPECT_EQ(out, "AB" + kTrailLowerA + "\x81") << "a lead byte at the end stands alone";
    // The source is a view into out itself, starting one byte in. The function must not clear or
    // reallocate out before it has read the view, and it must cope with the overlap.
    UpperCaseInto(std::string_view(out).substr(1), out);
    EXPECT_EQ(out, "B" + kTrailLowerA + "\x81");
}

// The search does not fold case, and an empty needle is found in any text tried here.
TEST(TextCaseFolding, ContainsTextSearchesBytes) {
    EXPECT_TRUE(ContainsText("abc" + kBiao + "def", kBiao));
    EXPECT_TRUE(ContainsText("abc", ""));
    EXPECT_FALSE(ContainsText("abc", "ABC"));
    EXPECT_FALSE(ContainsText("ab", "abc"));
}

// folder keeps its trailing delimiter and ext keeps its dot, so folder and name joined give back
// path.
struct PathCase {
    std::string path;
    char delim;
    std::string name, folder, ext;
};

TEST(TextPaths, ExtractFileNamePathAndExtension) {
    // The extension starts at the last dot of the file name, not of the path: "a.b\c" has none,
    // because its dot belongs to the folder. A leading dot counts, so ".bashrc" is all extension,
    // and a final dot is an extension of its own.
    const PathCase cases[] = {
        {"C:\\Projects\\a.NKB4", '\\', "a.NKB4", "C:\\Projects\\", ".NKB4"},
        {"/home/u/a.NKB4", '/', "a.NKB4", "/home/u/", ".NKB4"},
        {"a.b.c", '\\', "a.b.c", "", ".c"},
        {"a.b\\c", '\\', "c", "a.b\\", ""},
        {"a.b/c", '/', "c", "a.b/", ""},
        {"dir\\", '\\', "", "dir\\", ""},
        {"dir/", '/', "", "dir/", ""},
        {"", '\\', "", "", ""},
        {".bashrc", '/', ".bashrc", "", ".bashrc"},
        {"name.", '\\', "name.", "", "."},
        {"C:a.txt", '\\', "a.txt", "C:", ".txt"},
        // With '/' a colon is an ordinary character.
        {"C:a.txt", '/', "C:a.txt", "", ".txt"},
        // With '/' a backslash separates folders too, unless it is a trail byte.
        {"a\\b.txt", '/', "b.txt", "a\\", ".txt"},
        {"/d/" + kTrail5C + ".x", '/', kTrail5C + ".x", "/d/", ".x"},
        {"/exe/" + kBiao + "\\" + kTrail5C + ".VTS9", '/', kTrail5C + ".VTS9", "/exe/" + kBiao + "\\", ".VTS9"},
        // Trail byte 0x5C belongs to its character.
        {"C:\\" + kTrail5C + "\\x.NKB4", '\\', "x.NKB4", "C:\\" + kTrail5C + "\\", ".NKB4"},
        {"C:\\dir\\" + kTrail5C, '\\', kTrail5C, "C:\\dir\\", ""},
        {kTrail5C + ".txt", '\\', kTrail5C + ".txt", "", ".txt"},
        {"d\\" + kBiao + kTrail5C + ".VTS9", '\\', kBiao + kTrail5C + ".VTS9", "d\\", ".VTS9"},
        {"/d/" + kTrail5C + "/" + kBiao + ".x", '/', kBiao + ".x", "/d/" + kTrail5C + "/", ".x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " with " + c.delim);
        EXPECT_EQ(ExtractFileName(c.path, c.delim), c.name);
        EXPECT_EQ(ExtractFilePath(c.path, c.delim), c.folder);
        EXPECT_EQ(ExtractFileExt(c.path, c.delim), c.ext);
        // No byte may be lost or doubled at the split, wherever the delimiter was found.
        EXPECT_EQ(ExtractFilePath(c.path, c.delim) + ExtractFileName(c.path, c.delim), c.path);
    }
}

TEST(TextPaths, LastDelimiterSkipsTrailBytes) {
    EXPECT_EQ(LastDelimiter("a\\b", '\\'), 1u);
    EXPECT_EQ(LastDelimiter(kTrail5C, '\\'), std::string::npos);
    // The bytes are 5C 95 5C. The last one is the trail byte of 0x95, so the only delimiter is at
    // index 0.
    EXPECT_EQ(LastDelimiter("\\" + kTrail5C, '\\'), 0u);
    EXPECT_EQ(LastDelimiter("a/b/c", '/'), 3u);
    EXPECT_EQ(LastDelimiter("abc", '/'), std::string::npos);
    // 0x81 0x5C 0x5C: the first 0x5C is a trail byte, the second a delimiter.
    EXPECT_EQ(LastDelimiter("\x81\x5C\x5C", '\\'), 2u);
}

TEST(TextPaths, IncludeTrailingPathDelimiter) {
    struct Case {
        std::string path;
        char delim;
        std::string expected;
    };
    // A delimiter is added unless the path already ends in one, so an empty path becomes the
    // delimiter alone. A final 0x5C that is a trail byte does not count and gets a backslash after
    // it. Only the requested delimiter counts here: with '/', "d\" still gets one, although the
    // splitting functions accept that backslash as a separator.
    const Case cases[] = {
        {"C:\\dir", '\\', "C:\\dir\\"},
        {"C:\\dir\\", '\\', "C:\\dir\\"},
        {"/d", '/', "/d/"},
        {"/d/", '/', "/d/"},
        {"", '\\', "\\"},
        {"", '/', "/"},
        {"C:\\" + kTrail5C, '\\', "C:\\" + kTrail5C + "\\"},
        {"d\\", '/', "d\\/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IncludeTrailingPathDelimiter(c.path, c.delim), c.expected);
    }
}

TEST(TextPaths, ChangeFileExt) {
    struct Case {
        std::string path, ext;
        char delim;
        std::string expected;
    };
    // The old extension is replaced together with its dot, or the new one is appended where there
    // is none. An empty extension only removes the last one, "/p/a.b.c" to "/p/a.b". A dot in a
    // folder name is left alone.
    const Case cases[] = {
        {"C:\\p\\a.NKA4", ".NKB4", '\\', "C:\\p\\a.NKB4"},
        {"C:\\p\\a", ".NKB4", '\\', "C:\\p\\a.NKB4"},
        {"C:\\p.d\\a", ".x", '\\', "C:\\p.d\\a.x"},
        {"/p.d/a", ".x", '/', "/p.d/a.x"},
        {"/p/a.b.c", "", '/', "/p/a.b"},
        {"C:\\" + kTrail5C + ".txt", ".bak", '\\', "C:\\" + kTrail5C + ".bak"},
        {"", ".x", '\\', ".x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ChangeFileExt(c.path, c.ext, c.delim), c.expected);
    }
}

TEST(TextPaths, PlatformDelimiterIsTheDefault) {
#if defined(_WIN32)
    EXPECT_EQ(PathDelim(), '\\');
#else
    EXPECT_EQ(PathDelim(), '/');
#endif
    std::string path = std::string("d") + PathDelim() + "a.txt";
    // Without a second argument the function must use the platform's delimiter, the one the path
    // was built with.
    EXPECT_EQ(ExtractFileName(path), "a.txt");
}

TEST(TextConversion, RoundTripsChineseText) {
    struct Case {
        std::string utf8, gbk;
    };
    // Both directions are checked, so each pair must map back exactly. Some literals are split, as
    // in "\xB5\xDA" "3", because a hex escape would otherwise swallow a following digit. The euro
    // sign takes the single byte 0x80, unlike the other non-ASCII characters here, and the run of
    // 40 nines puts a long ASCII stretch before a double-byte character.
    const Case cases[] = {
        {"", ""},
        {"plain ASCII 123", "plain ASCII 123"},
        {"表", kBiao},
        {"昞", kTrail5C},
        {"乤丄", kTrailLowerA + kTrailUpperA},
        {"工程文件\\a.NKB4", "\xB9\xA4\xB3\xCC\xCE\xC4\xBC\xFE\\a.NKB4"},
        // Code page 936 forms of punctuation that other GB tables map differently.
        {"·", "\xA1\xA4"},
        {"—", "\xA1\xAA"},
        {"€", "\x80"},
        {"，！", "\xA3\xAC\xA3\xA1"},
        // Mixed text: ASCII before, between and after double-byte characters.
        {"第3标段土建工程12号楼",
         "\xB5\xDA" "3\xB1\xEA\xB6\xCE\xCD\xC1\xBD\xA8\xB9\xA4\xB3\xCC" "12\xBA\xC5\xC2\xA5"},
        {"a€表b", "a\x80" + kBiao + "b"},
        {"表·x—", kBiao + "\xA1\xA4x\xA1\xAA"},
        {"x" + std::string(40, '9') + "表", "x" + std::string(40, '9') + kBiao},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    }
}

// Filling every table at once changes no answer: the same text converts the
// same way after it (wherever the tables were filled lazily before).
TEST(TextConversion, FillingEveryTableAtOnceKeepsTheAnswers) {
    const std::string utf8 = "第3标段土建工程12号楼 a€表b ·—，！ 昞乤丄";
    // Converted before the tables are filled, to keep the earlier answer for comparison.
    const std::string gbk = Utf8ToGbk(utf8);
    FillConversionTables();
    FillConversionTables();  // a second time finds them all there
    EXPECT_EQ(Utf8ToGbk(utf8), gbk);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(TextConversion, RejectsInvalidUtf8WithOffset) {
    struct Case {
        std::string utf8;
        std::size_t offset;
    };
    // The offset names the first byte of the bad sequence, not the byte where decoding gave up: in
    // "x\xE6\x88" it is 1, where the cut-off character begins. Offsets count bytes, so after 表,
    // which takes three, the stray byte is at 3.
    const Case cases[] = {
        {"ab\xFF", 2},
        {"a\xC3", 1},                   // truncated
        {"abc\xC0\xAF", 3},             // overlong '/'
        {"\xED\xA0\x80", 0},            // surrogate
        {"x\xE6\x88", 1},               // truncated three-byte form
        {"\xF4\x90\x80\x80", 0},        // above U+10FFFF
        {"表\x80", 3},                  // stray continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // The second argument names the place of the text and must turn up in the message.
        std::string msg = MessageOf<ETextConversionError>([&] { Utf8ToGbk(c.utf8, "model.json"); });
        EXPECT_NE(msg.find("model.json"), std::string::npos) << msg;
        EXPECT_NE(msg.find("offset " + std::to_string(c.offset)), std::string::npos) << msg;
        EXPECT_NE(msg.find("UTF-8"), std::string::npos) << msg;
    }
}

TEST(TextConversion, RejectsCharactersWithoutGbkForm) {
    struct Case {
        std::string utf8;
        std::size_t offset;
    };
    // These inputs are valid UTF-8, so the complaint must be about the missing GBK form and not
    // about the encoding. With two such characters in a row the first one is named.
    const Case cases[] = {
        {"😀", 0},
        {"ab😀", 2},
        {"한", 0},
        {"表한", 3},
        // Unicode's tag characters: a codec may leave them out without a word.
        {"\xF3\xA0\x80\xBF", 0},
        {"ab\xF3\xA0\x80\x81\xF3\xA0\x81\xBF", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string msg = MessageOf<ETextConversionError>([&] { Utf8ToGbk(c.utf8, "name field"); });
        EXPECT_NE(msg.find("name field"), std::string::npos) << msg;
        EXPECT_NE(msg.find("offset " + std::to_string(c.offset)), std::string::npos) << msg;
        EXPECT_NE(msg.find("no GBK form"), std::string::npos) << msg;
        // Converters commonly write '?' for a character they cannot map; neither that nor the
        // character itself replaced by it may reach the message.
        EXPECT_EQ(msg.find('?'), std::string::npos) << msg;
    }
}

TEST(TextConversion, RejectsInvalidGbkWithOffset) {
    struct Case {
        std::string gbk;
        std::size_t offset;
    };
    // Offsets count GBK bytes and point at the lead byte, even if the trail byte is the wrong one.
    // After 表, two bytes in GBK, the next character is at 2.
    const Case cases[] = {
        {"ab\xB1", 2},           // lead byte without trail byte
        {"\xB1\x20", 0},         // trail byte out of range
        {kBiao + "\xB1\x7F", 2},  // 0x7F is never a trail byte
        {"a\xFF", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string msg = MessageOf<ETextConversionError>([&] { GbkToUtf8(c.gbk, "project file"); });
        EXPECT_NE(msg.find("project file"), std::string::npos) << msg;
        EXPECT_NE(msg.find("offset " + std::to_string(c.offset)), std::string::npos) << msg;
    }
}

// Bad input after good text: the whole message, place and offset included.
TEST(TextConversion, ErrorsInMixedTextNameTheFirstBadCharacter) {
    struct Case {
        std::string input;
        std::string message;
    };
    // In the first case the characters before 0xFF take 3 + 1 + 3 + 3 = 10 bytes, hence offset 10.
    // The last case shows a precedence: 한 at offset 3 has no GBK form, yet the invalid byte at 6
    // is reported, so a character without a GBK form is only reported if the whole text is valid
    // UTF-8.
    const Case toGbk[] = {
        {"第3标段\xFF号", "f: invalid UTF-8 text at byte offset 10"},
        {"表\xE0\x80\xAF表", "f: invalid UTF-8 text at byte offset 3"},   // overlong '/'
        {"表\xE0\x82\xB7", "f: invalid UTF-8 text at byte offset 3"},     // overlong ·
        {"表\xC1\xBF", "f: invalid UTF-8 text at byte offset 3"},          // overlong DEL
        {"表\xED\xB0\x80", "f: invalid UTF-8 text at byte offset 3"},      // surrogate
        {"表\xE8\xA1", "f: invalid UTF-8 text at byte offset 3"},          // cut off
        {"表\xE8" "a\x80表", "f: invalid UTF-8 text at byte offset 3"},    // no continuation
        {"表\xF0\x9F\x98", "f: invalid UTF-8 text at byte offset 3"},      // cut off
        {"表\xF4\x90\x80\x80", "f: invalid UTF-8 text at byte offset 3"},  // above U+10FFFF
        {"表한", "f: character U+D55C at byte offset 3 has no GBK form"},
        {"表€😀表", "f: character U+1F600 at byte offset 6 has no GBK form"},
        // A character without GBK form before a byte that is no UTF-8.
        {"表한\xFF", "f: invalid UTF-8 text at byte offset 6"},
    };
    for (const auto& c : toGbk) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(MessageOf<ETextConversionError>([&] { Utf8ToGbk(c.input, "f"); }), c.message);
    }
    // 0xA4F4 follows the last kana, in a gap of GBK.
    std::vector<Case> toUtf8 = {
        {"ab" + kBiao + "\xFF" + kBiao, "f: invalid GBK text at byte offset 4"},
        {kBiao + "\xB1", "f: invalid GBK text at byte offset 2"},
        {kBiao + "\xB1\x30" + kBiao, "f: invalid GBK text at byte offset 2"},
        {kBiao + "\xA4\xF4\xFF", "f: invalid GBK text at byte offset 4"},
    };
#if !defined(_WIN32)
    // glibc leaves the gaps without a character; code page 936 on Windows
    // gives every double-byte code one.
    toUtf8.push_back({kBiao + "\xA4\xF4" + kBiao,
                      "f: GBK character at byte offset 2 has no Unicode form"});
    // The euro sign is one byte in GBK and 表 two, so the code without a character starts at 1 + 2
    // = 3.
    toUtf8.push_back({"\x80" + kBiao + "\xA4\xF4",
                      "f: GBK character at byte offset 3 has no Unicode form"});
#endif
    // The case ending in 0xA4F4 0xFF follows the same precedence as above: the invalid byte at
    // offset 4 wins over the gap at offset 2.
    for (const auto& c : toUtf8) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(MessageOf<ETextConversionError>([&] { GbkToUtf8(c.input, "f"); }), c.message);
    }
}

// The platform codec asked directly, one character at a time: what every
// conversion must agree with.
class PlatformCodec {
public:
#if defined(_WIN32)
    std::optional<std::string> Utf8Of(std::string_view gbk) const {
        wchar_t wide[4];
        // MB_ERR_INVALID_CHARS makes the call fail on bad input instead of putting in a
        // replacement. The lengths are given explicitly, so no terminator is counted or written,
        // and n can be passed straight on to the second call.
        int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), int(gbk.size()),
                                    wide, 4);
        if (n <= 0) return std::nullopt;
        char utf8[16];
        int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
        return std::string(utf8, std::size_t(m > 0 ? m : 0));
    }
    std::optional<std::string> GbkOf(uint32_t codePoint) const {
        // wchar_t has 16 bits on Windows, so only code points up to U+FFFF fit, and surrogates
        // must be kept out by the caller.
        const wchar_t wide = wchar_t(codePoint);
        char gbk[8];
        BOOL usedDefault = FALSE;
        // Without WC_NO_BEST_FIT_CHARS Windows may choose a similar-looking character, which would
        // pass for a real mapping. usedDefault tells when the default character was written
        // instead, and that also counts as no result.
        int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &wide, 1, gbk, sizeof gbk, nullptr,
                                    &usedDefault);
        if (n <= 0 || usedDefault) return std::nullopt;
        return std::string(gbk, std::size_t(n));
    }
#else
    // Opens one descriptor for each direction and keeps both until the destructor; iconv_open
    // takes the target encoding first.
    PlatformCodec()
        : toUtf8_(iconv_open("UTF-8", "CP936")), toGbk_(iconv_open("CP936", "UTF-8")) {}
    ~PlatformCodec() {
        iconv_close(toUtf8_);
        iconv_close(toGbk_);
    }
    // The object owns its two descriptors, and a copy would close them a second time.
    PlatformCodec(const PlatformCodec&) = delete;
    PlatformCodec& operator=(const PlatformCodec&) = delete;

    std::optional<std::string> Utf8Of(std::string_view gbk) const { return Convert(toUtf8_, gbk); }
    std::optional<std::string> GbkOf(uint32_t codePoint) const {
        return Convert(toGbk_, Utf8Bytes(codePoint));
    }

private:
    static std::optional<std::string> Convert(iconv_t cd, std::string_view in) {
        // Puts the descriptor back into its initial state, so that a character that failed earlier
        // cannot affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        // iconv takes a non-const source pointer but does not write to the source bytes.
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out;
        std::size_t dstLeft = sizeof out;
        // iconv returns -1 for invalid, incomplete and unmappable input alike, and each of these
        // becomes an empty result.
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        // The bytes written are the buffer size less what is left; the output has no terminator to
        // go by.
        return std::string(out, sizeof out - dstLeft);
    }

    iconv_t toUtf8_, toGbk_;
#endif

public:
    // UTF-8 of a BMP code point, written out here so that no converter is in the way.
    static std::string Utf8Bytes(uint32_t v) {
        if (v < 0x80) return std::string(1, char(v));
        if (v < 0x800) return {char(0xC0 | (v >> 6)), char(0x80 | (v & 0x3F))};
        // For 表, U+8868, the three parts are 0x8, 0x21 and 0x28, giving E8 A1 A8. There is no
        // four-byte form, so v must not exceed 0xFFFF.
        return {char(0xE0 | (v >> 12)), char(0x80 | ((v >> 6) & 0x3F)), char(0x80 | (v & 0x3F))};
    }
};

// The conversion's result, or nothing when it raised ETextConversionError.
template <class F>
std::optional<std::string> Converted(F convert) {
    // Only a conversion error becomes an empty result; other exceptions pass through and fail the
    // test.
    try {
        return convert();
    } catch (const ETextConversionError&) {
        return std::nullopt;
    }
}

std::string Hex(std::string_view bytes) {
    std::string out;
    char b[4];
    for (char c : bytes) {
        // The cast to unsigned char matters for bytes from 0x80 up: where char is signed they
        // would be widened to FFFFFF81 and the like and no longer fit the buffer. The bytes 0x81
        // 0x41 give "8141".
        std::snprintf(b, sizeof b, "%02X", unsigned(static_cast<unsigned char>(c)));
        out += b;
    }
    return out;
}

// Up to ten of `items`, for a failure message.
std::string FirstOf(const std::vector<std::string>& items) {
    // The total comes first, so the extent of a failure is visible even if the list is cut.
    std::string out = std::to_string(items.size()) + ":";
    for (std::size_t i = 0; i < items.size() && i < 10; ++i) out += " " + items[i];
    return out;
}

TEST(TextConversion, EveryDoubleByteCodeConvertsAsThePlatformCodecDoes) {
    const PlatformCodec codec;
    std::vector<std::string> mismatches;
    std::size_t convertible = 0;
    // Runs through 126 lead bytes with 190 trail bytes each, 23940 codes in all.
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        // All of the lead byte's characters in a row, as in a long text.
        std::string row, rowUtf8;
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;  // never a trail byte, whatever the codec says
            const std::string code{char(lead), char(trail)};
            const std::optional<std::string> expected = codec.Utf8Of(code);
            // Two empty results count as agreement: where the codec knows no character, the
            // conversion must raise.
            if (Converted([&] { return GbkToUtf8(code); }) != expected)
                mismatches.push_back(Hex(code));
            // A code without a character would make the conversion of the whole row raise, so only
            // convertible ones are collected.
            if (!expected) continue;
            ++convertible;
            row += code;
            rowUtf8 += *expected;
        }
        if (GbkToUtf8(row) != rowUtf8) mismatches.push_back("row " + Hex(row.substr(0, 1)));
    }
    EXPECT_TRUE(mismatches.empty()) << FirstOf(mismatches);
    EXPECT_GT(convertible, 21000u);  // the codec knows GBK at all
}

TEST(TextConversion, EveryBmpCodePointConvertsAsThePlatformCodecDoes) {
    const PlatformCodec codec;
    std::vector<std::string> mismatches;
    std::string all, allGbk;
    // ASCII is left out, and so are the surrogates, which are not characters by themselves. The
    // counter is wider than 16 bits, so it can pass 0xFFFF and end the loop.
    for (uint32_t v = 0x80; v <= 0xFFFF; ++v) {
        if (v >= 0xD800 && v <= 0xDFFF) continue;
        const std::string utf8 = PlatformCodec::Utf8Bytes(v);
        const std::optional<std::string> expected = codec.GbkOf(v);
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", unsigned(v));
        if (!expected) {
            // The leading "a" moves the character to offset 1, which shows that the offset is
            // counted and not simply zero.
            const std::string message = "character " + std::string(name) +
                                        " at byte offset 1 has no GBK form";
            if (MessageOf<ETextConversionError>([&] { Utf8ToGbk("a" + utf8); }) != message)
                mismatches.push_back(name);
            continue;
        }
        if (Utf8ToGbk(utf8) != *expected) mismatches.push_back(name);
        all += utf8;
        allGbk += *expected;
    }
    EXPECT_TRUE(mismatches.empty()) << FirstOf(mismatches);
    // Converts all mappable code points in one call, so the result must not depend on whether a
    // character stands alone or in a long text.
    EXPECT_EQ(Utf8ToGbk(all), allGbk);
    // This size is in bytes, and nearly every character takes two, hence the factor.
    EXPECT_GT(allGbk.size(), 2 * 21000u);
}

TEST(TextConversion, MessageWithoutWhereStartsWithTheProblem) {
    std::string msg = MessageOf<ETextConversionError>([] { Utf8ToGbk("\xFF"); });
    // rfind with start position 0 can only match at the beginning, so this checks the prefix:
    // without a place, no name or colon comes first.
    EXPECT_EQ(msg.rfind("invalid UTF-8", 0), 0u) << msg;
}

}  // namespace
