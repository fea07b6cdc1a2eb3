// Files written or removed while a reference host runs reach its event log,
// whoever wrote them: the host's services or a plug-in calling the file utilities.
#include <gtest/gtest.h>

#include "ReferenceHostSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "platform/hostbase/FileObserver.h"

using namespace vorn;
using namespace vorn::platform;
using vorn::testing::ReferenceHostTest;
using vorn::testing::ScratchFolder;

namespace {

class FileEventTest : public ReferenceHostTest {};

TEST_F(FileEventTest, SavesAndDeletionsAreLoggedInOrder) {
    ScratchFolder folder;
    const std::string file = folder.File("\xB1\xED.json");  // 表.json
    files::WriteFileAtomically(file, "{}");
    EXPECT_TRUE(files::DeleteFile(file));
    EXPECT_FALSE(files::DeleteFile(file)) << "nothing left to delete";

    std::vector<std::string> lines = host->Log().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "file saved: " + file);
    EXPECT_EQ(lines[1], "file deleted: " + file);
}

TEST_F(FileEventTest, AFailedSaveIsNotLogged) {
    ScratchFolder folder;
    EXPECT_THROW(files::WriteFileAtomically(folder.File("missing/x.json"), "{}"), Exception);
    EXPECT_EQ(host->Log().Size(), 0u);
}

TEST(FileEventWithoutHost, NoObserverOnceTheHostIsGone) {
    { platform::TReferenceHost host; }
    EXPECT_FALSE(platform::SetFileObserver(nullptr)) << "the host removed its observer";
}

}  // namespace
