#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"

#if defined(_WIN32)
#include <process.h>
#define VORN_TEST_GETPID _getpid
#else
#include <unistd.h>
#define VORN_TEST_GETPID getpid
#endif

using namespace vorn;
using vorn::testing::Gbk;
using vorn::testing::MessageOf;
using vorn::testing::PathToUtf8;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test; paths are handed to the functions as GBK text.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() /
               ("vorn-files-" + std::to_string(stamp) + "-" + std::to_string(++serial));
        fs::create_directories(dir_);
        gbkDir_ = text::IncludeTrailingPathDelimiter(Gbk(PathToUtf8(dir_)));
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // GBK path of `utf8Name` inside the folder.
    std::string GbkPath(const std::string& utf8Name) const { return gbkDir_ + Gbk(utf8Name); }
    fs::path Os(const std::string& utf8Name) const {
        return dir_ / fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(PathToUtf8(entry.path().filename()));
        return names;
    }

    fs::path dir_;
    std::string gbkDir_;
};

// 昞 has trail byte 0x5C; as a file name it must stay one character.
const char* const kChineseName = "投标表昞.NKB4";

TEST_F(FileUtilsTest, ChineseFileNameRoundTripsThroughTheOs) {
    std::string gbk = GbkPath(kChineseName);
    std::string content("binary\0data\xFF\n", 13);
    files::WriteFileAtomically(gbk, content);

    EXPECT_TRUE(fs::is_regular_file(Os(kChineseName)));
    EXPECT_EQ(files::ToOsPath(gbk), Os(kChineseName));
    EXPECT_TRUE(files::FileExists(gbk));
    EXPECT_EQ(files::ReadFileBytes(gbk), content);
    EXPECT_EQ(Entries(), std::vector<std::string>{kChineseName});
}

// The first-save dialog's folder is written "工程文件\" on every platform: the
// file lands in that folder, and a trail byte 0x5C is no delimiter.
TEST_F(FileUtilsTest, ABackslashSeparatesFoldersOnEveryPlatform) {
    fs::create_directory(Os("工程文件"));
    const std::string name = text::Utf8ToGbk("昞.VTS9");
    const std::string path = GbkPath("工程文件") + "\\" + name;
    files::WriteFileAtomically(path, "x");
    EXPECT_TRUE(fs::is_regular_file(Os("工程文件") / fs::path(u8"昞.VTS9")));
    EXPECT_EQ(Entries(), std::vector<std::string>{"工程文件"});
    EXPECT_TRUE(files::FileExists(path));
    EXPECT_EQ(text::ExtractFileName(path), name);
    EXPECT_TRUE(files::DeleteFile(path));
    EXPECT_TRUE(fs::is_empty(Os("工程文件")));
}

TEST_F(FileUtilsTest, FileExistsAndDeleteFileIgnoreFolders) {
    fs::create_directory(Os("子目录"));
    EXPECT_FALSE(files::FileExists(GbkPath("子目录")));
    EXPECT_FALSE(files::DeleteFile(GbkPath("子目录")));
    EXPECT_TRUE(fs::is_directory(Os("子目录")));

    EXPECT_FALSE(files::FileExists(GbkPath("缺少.txt")));
    EXPECT_FALSE(files::DeleteFile(GbkPath("缺少.txt")));

    files::WriteFileAtomically(GbkPath("删除.txt"), "x");
    EXPECT_TRUE(files::DeleteFile(GbkPath("删除.txt")));
    EXPECT_FALSE(files::FileExists(GbkPath("删除.txt")));
}

TEST_F(FileUtilsTest, ReadOnlyFlagSetsAndClears) {
    std::string gbk = GbkPath("只读.NKA4");
    files::WriteFileAtomically(gbk, "old");
    EXPECT_FALSE(files::FileIsReadOnly(gbk));

    ASSERT_TRUE(files::FileSetReadOnly(gbk, true));
    EXPECT_TRUE(files::FileIsReadOnly(gbk));
    // Saving over a read-only file is refused and leaves it as it was.
    std::string msg = MessageOf([&] { files::WriteFileAtomically(gbk, "new"); });
    EXPECT_NE(msg.find(gbk), std::string::npos) << msg;
    EXPECT_EQ(files::ReadFileBytes(gbk), "old");

    ASSERT_TRUE(files::FileSetReadOnly(gbk, false));
    EXPECT_FALSE(files::FileIsReadOnly(gbk));
    files::WriteFileAtomically(gbk, "new");
    EXPECT_EQ(files::ReadFileBytes(gbk), "new");
    EXPECT_FALSE(files::FileSetReadOnly(GbkPath("缺少.txt"), true));
}

TEST_F(FileUtilsTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    std::string gbk = GbkPath("工程.NKB4");
    files::WriteFileAtomically(gbk, std::string(100000, 'a'));
    files::WriteFileAtomically(gbk, "short");
    EXPECT_EQ(files::ReadFileBytes(gbk), "short");
    files::WriteFileAtomically(gbk, "");
    EXPECT_EQ(files::ReadFileBytes(gbk), "");
    EXPECT_EQ(Entries(), std::vector<std::string>{"工程.NKB4"});
}

TEST_F(FileUtilsTest, FailedAtomicWriteKeepsWhatWasThereAndLeavesNoTemporary) {
    // The target is a folder holding a file: the move cannot replace it.
    fs::create_directory(Os("目标.NKB4"));
    files::WriteFileAtomically(GbkPath("目标.NKB4") + text::PathDelim() + "keep.txt", "kept");
    std::string msg = MessageOf([&] { files::WriteFileAtomically(GbkPath("目标.NKB4"), "new"); });
    EXPECT_NE(msg.find(GbkPath("目标.NKB4")), std::string::npos) << msg;
    EXPECT_TRUE(fs::is_directory(Os("目标.NKB4")));
    EXPECT_EQ(files::ReadFileBytes(GbkPath("目标.NKB4") + text::PathDelim() + "keep.txt"), "kept");
    EXPECT_EQ(Entries(), std::vector<std::string>{"目标.NKB4"});

    // The folder does not exist: nothing is created anywhere.
    std::string missing = GbkPath("没有") + text::PathDelim() + "a.NKB4";
    msg = MessageOf([&] { files::WriteFileAtomically(missing, "new"); });
    EXPECT_NE(msg.find(missing), std::string::npos) << msg;
    EXPECT_EQ(Entries(), std::vector<std::string>{"目标.NKB4"});
}

// What a save killed while it wrote leaves behind goes with the next save of
// that file; a temporary file some running process may be writing stays, and
// so does everything else.
TEST_F(FileUtilsTest, SaveRemovesStaleTemporariesOfItsTargetOnly) {
    const std::string pid = std::to_string(VORN_TEST_GETPID());
    const std::string noProcess = "2147483647";  // beyond any process ID
    const std::string stem = files::TemporaryNamePrefix(GbkPath("工程.NKB4"));
    ASSERT_LT(stem.size(), 20u);
    const std::vector<std::string> stale = {
        "工程.NKB4.~" + noProcess + "-3.tmp",  // the longer names of earlier saves
        "工程.NKB4.~" + pid + "-99.tmp",  // written before this process started
        stem + noProcess + "-4.tmp",
    };
    const std::vector<std::string> kept = {
        "工程.NKB4.~" + pid + "-98.tmp",  // this process may be writing it
        "其他.NKB4.~" + noProcess + "-1.tmp",
        "工程.NKB4.~x-1.tmp",
        "工程.NKB4.~12-.tmp",
        "工程.NKB4.~12-1.tmp.bak",
        "工程.NKB4.bak",
        stem + pid + "-97.tmp",
        ".~00000000-" + noProcess + "-1.tmp",  // another target's
    };
    for (const auto& name : stale) std::ofstream(Os(name)) << "half";
    for (const auto& name : kept) std::ofstream(Os(name)) << "other";
    fs::last_write_time(Os(stale[1]), fs::file_time_type::clock::now() - std::chrono::hours(48));

    files::WriteFileAtomically(GbkPath("工程.NKB4"), "new");

    std::vector<std::string> expected = kept;
    expected.push_back("工程.NKB4");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> entries = Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(files::ReadFileBytes(GbkPath("工程.NKB4")), "new");
}

// A save through a symbolic link writes the file the link leads to, in that
// file's folder, and keeps the link; a link to nothing is refused by name.
TEST_F(FileUtilsTest, ASaveThroughALinkReplacesTheFileItLeadsTo) {
    fs::create_directory(Os("真实"));
    files::WriteFileAtomically(GbkPath("真实") + text::PathDelim() + "a.NKB4", "old");
    std::error_code ec;
    fs::create_symlink(Os("真实") / "a.NKB4", Os("链接.NKB4"), ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

    files::WriteFileAtomically(GbkPath("链接.NKB4"), "new");
    EXPECT_TRUE(fs::is_symlink(Os("链接.NKB4")));
    EXPECT_EQ(files::ReadFileBytes(GbkPath("真实") + text::PathDelim() + "a.NKB4"), "new");
    EXPECT_EQ(files::ReadFileBytes(GbkPath("链接.NKB4")), "new");
    std::vector<std::string> entries = Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"真实", "链接.NKB4"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(Os("真实")), fs::directory_iterator()), 1);

    fs::create_symlink(Os("没有.NKB4"), Os("悬空.NKB4"));
    const std::string msg = MessageOf([&] { files::WriteFileAtomically(GbkPath("悬空.NKB4"), "x"); });
    EXPECT_NE(msg.find(GbkPath("悬空.NKB4")), std::string::npos) << msg;
    EXPECT_NE(msg.find("link"), std::string::npos) << msg;
    EXPECT_TRUE(fs::is_symlink(Os("悬空.NKB4")));
    EXPECT_FALSE(fs::exists(Os("没有.NKB4")));
}

// The temporary name stays short, so a name as long as the file system
// takes can be saved.
TEST_F(FileUtilsTest, ANameOfTheLongestLengthCanBeSaved) {
#if defined(_WIN32)
    GTEST_SKIP() << "a whole path is limited to 260 characters here";
#endif
    const std::string name = std::string(240, 'n') + ".NKB4";  // 245 bytes
    files::WriteFileAtomically(GbkPath(name), "x");
    files::WriteFileAtomically(GbkPath(name), "y");
    EXPECT_EQ(files::ReadFileBytes(GbkPath(name)), "y");
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

TEST_F(FileUtilsTest, ReadFileBytesNamesTheFileItCannotRead) {
    std::string gbk = GbkPath("缺少.NKB4");
    std::string msg = MessageOf([&] { files::ReadFileBytes(gbk); });
    EXPECT_NE(msg.find(gbk), std::string::npos) << msg;

    fs::create_directory(Os("文件夹"));
    msg = MessageOf([&] { files::ReadFileBytes(GbkPath("文件夹")); });
    EXPECT_NE(msg.find(GbkPath("文件夹")), std::string::npos) << msg;
}

TEST_F(FileUtilsTest, InvalidGbkNameIsAConversionErrorNotAFile) {
    std::string bad = gbkDir_ + "a\xB1";
    EXPECT_THROW(files::ToOsPath(bad), ETextConversionError);
    EXPECT_THROW(files::WriteFileAtomically(bad, "x"), ETextConversionError);
    EXPECT_FALSE(files::FileExists(bad));
    EXPECT_FALSE(files::DeleteFile(bad));
    EXPECT_TRUE(Entries().empty());
}

}  // namespace
