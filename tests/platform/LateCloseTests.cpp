// Descriptors closed after the call that needed them: every one is closed in
// the end, and a save that replaces a large file lets the old one go without
// leaving anything open or behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/FileUtils.h"
#include "platform/hostbase/LateClose.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using vorn::platform::CloseLater;
using vorn::platform::WaitForLateCloses;

namespace {

#if !defined(_WIN32)

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(LateClose, EveryDescriptorHandedOnIsClosedInTheEnd) {
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
    }
    for (int fd : fds) CloseLater(fd);
    CloseLater(-1);  // nothing
    WaitForLateCloses();
    for (int fd : fds) EXPECT_FALSE(IsOpen(fd)) << fd;
    WaitForLateCloses();  // with nothing pending, returns at once
}

#if defined(__linux__)
// The files of this process's descriptors that were deleted.
std::vector<std::string> DeletedFilesHeldOpen() {
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.find("(deleted)") != std::string::npos) held.push_back(target);
    }
    return held;
}

TEST(LateClose, ReplacingALargeFileLeavesTheNewBytesAndNothingOpen) {
    const fs::path dir = fs::temp_directory_path() / ("vorn-late-close-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "large.json").string();
    const std::string first(std::size_t(3) << 20, 'a'), second(std::size_t(2) << 20, 'b');
    vorn::files::WriteFileAtomically(path, first);
    vorn::files::WriteFileAtomically(path, second);  // the old 3 MiB go after the save
    vorn::files::WriteFileAtomically(path, "small");  // and so do these 2 MiB
    EXPECT_EQ(vorn::files::ReadFileBytes(path), "small");
    WaitForLateCloses();
    EXPECT_EQ(DeletedFilesHeldOpen(), std::vector<std::string>{});
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator()),
              std::vector<fs::path>{dir / "large.json"});
    fs::remove_all(dir);
}
#endif

#endif

}  // namespace
