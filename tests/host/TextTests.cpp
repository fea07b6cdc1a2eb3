#include <gtest/gtest.h>

#include <string>

#include "host/Exceptions.h"
#include "host/GBKText.h"

using namespace vorn;
using namespace vorn::text;

namespace {

// 乤 and 丄: two GBK characters whose trail bytes are 'a' and 'A'.
const std::string kTrailLowerA = "\x81\x61";
const std::string kTrailUpperA = "\x81\x41";
// 表: trail byte 0xED.
const std::string kBiao = "\xB1\xED";
// 昞: its trail byte is 0x5C, the byte of '\'.
const std::string kTrail5C = "\x95\x5C";

struct FoldCase {
    std::string a, b;
    int expected;  // sign of CompareText(a, b)
};

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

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
        EXPECT_EQ(Sign(CompareText(c.b, c.a)), -c.expected);
        EXPECT_EQ(SameText(c.a, c.b), c.expected == 0);
    }
}

TEST(TextCaseFolding, UpperCaseKeepsDoubleByteCharacters) {
    EXPECT_EQ(UpperCase("abc" + kTrailLowerA + "def"), "ABC" + kTrailLowerA + "DEF");
    EXPECT_EQ(UpperCase(kTrailLowerA + kTrailLowerA), kTrailLowerA + kTrailLowerA);
    // A trail byte that looks like a lead byte does not start a character.
    EXPECT_EQ(UpperCase("\x81\x81z"), "\x81\x81Z");
    EXPECT_EQ(UpperCase(""), "");
}

TEST(TextCaseFolding, ContainsTextSearchesBytes) {
    EXPECT_TRUE(ContainsText("abc" + kBiao + "def", kBiao));
    EXPECT_TRUE(ContainsText("abc", ""));
    EXPECT_FALSE(ContainsText("abc", "ABC"));
    EXPECT_FALSE(ContainsText("ab", "abc"));
}

struct PathCase {
    std::string path;
    char delim;
    std::string name, folder, ext;
};

TEST(TextPaths, ExtractFileNamePathAndExtension) {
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
        // A backslash is an ordinary character when the delimiter is '/'.
        {"a\\b.txt", '/', "a\\b.txt", "", ".txt"},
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
        EXPECT_EQ(ExtractFilePath(c.path, c.delim) + ExtractFileName(c.path, c.delim), c.path);
    }
}

TEST(TextPaths, LastDelimiterSkipsTrailBytes) {
    EXPECT_EQ(LastDelimiter("a\\b", '\\'), 1u);
    EXPECT_EQ(LastDelimiter(kTrail5C, '\\'), std::string::npos);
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
    EXPECT_EQ(ExtractFileName(path), "a.txt");
}

TEST(TextConversion, RoundTripsChineseText) {
    struct Case {
        std::string utf8, gbk;
    };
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    }
}

// The message of the conversion error `convert` raises.
template <class F>
std::string ConversionError(F convert) {
    try {
        convert();
    } catch (const ETextConversionError& e) {
        return e.Message();
    }
    return "(no error)";
}

TEST(TextConversion, RejectsInvalidUtf8WithOffset) {
    struct Case {
        std::string utf8;
        std::size_t offset;
    };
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
        std::string msg = ConversionError([&] { Utf8ToGbk(c.utf8, "model.json"); });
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
    const Case cases[] = {
        {"😀", 0},
        {"ab😀", 2},
        {"한", 0},
        {"表한", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string msg = ConversionError([&] { Utf8ToGbk(c.utf8, "name field"); });
        EXPECT_NE(msg.find("name field"), std::string::npos) << msg;
        EXPECT_NE(msg.find("offset " + std::to_string(c.offset)), std::string::npos) << msg;
        EXPECT_NE(msg.find("no GBK form"), std::string::npos) << msg;
        EXPECT_EQ(msg.find('?'), std::string::npos) << msg;
    }
}

TEST(TextConversion, RejectsInvalidGbkWithOffset) {
    struct Case {
        std::string gbk;
        std::size_t offset;
    };
    const Case cases[] = {
        {"ab\xB1", 2},           // lead byte without trail byte
        {"\xB1\x20", 0},         // trail byte out of range
        {kBiao + "\xB1\x7F", 2},  // 0x7F is never a trail byte
        {"a\xFF", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string msg = ConversionError([&] { GbkToUtf8(c.gbk, "project file"); });
        EXPECT_NE(msg.find("project file"), std::string::npos) << msg;
        EXPECT_NE(msg.find("offset " + std::to_string(c.offset)), std::string::npos) << msg;
    }
}

TEST(TextConversion, MessageWithoutWhereStartsWithTheProblem) {
    std::string msg = ConversionError([] { Utf8ToGbk("\xFF"); });
    EXPECT_EQ(msg.rfind("invalid UTF-8", 0), 0u) << msg;
}

}  // namespace
