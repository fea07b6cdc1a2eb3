// Files written or removed while a reference host runs reach its event log,
// whoever wrote them: the host's services or a plug-in calling the file utilities.
#include <gtest/gtest.h>

#include "ReferenceHostSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "platform/hostbase/FaultPlan.h"
#include "platform/hostbase/FileFaults.h"
#include "platform/hostbase/FileObserver.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

TEST_F(FileEventTest, LoadsAreLoggedToo) {
    ScratchFolder folder;
    const std::string file = folder.File("a.json");
    files::WriteFileAtomically(file, "{}");
    EXPECT_EQ(files::ReadFileBytes(file), "{}");
    EXPECT_EQ(host->Log().Lines(), (std::vector<std::string>{"file saved: " + file, "file loaded: " + file}));
}

// Each stage of a file call fails as planned, the way a full disk, a
// failing device or a refused access fails it: nothing is logged as done, a
// save leaves the old bytes and no temporary file, a load raises naming the
// file.
TEST_F(FileEventTest, PlannedFileFaultsFailTheirCallOnly) {
    ScratchFolder folder;
    const std::string file = folder.File("a.json");
    files::WriteFileAtomically(file, "old");
    struct Case {
        TFileCall call;
        TFileError error;
        std::function<bool()> act;  // true when the call did its work
        std::string message;        // empty: the call answers false instead of raising
    } cases[] = {
        {TFileCall::Write, TFileError::NoSpace, [&] { files::WriteFileAtomically(file, "new"); return true; },
         "Cannot write file \"" + file + "\": No space left on device"},
        {TFileCall::Sync, TFileError::IOError, [&] { files::WriteFileAtomically(file, "new"); return true; },
         "Cannot write file \"" + file + "\": Input/output error"},
        {TFileCall::Rename, TFileError::AccessDenied, [&] { files::WriteFileAtomically(file, "new"); return true; },
         "Cannot write file \"" + file + "\": Permission denied"},
        {TFileCall::Read, TFileError::IOError, [&] { return files::ReadFileBytes(file) == "old"; },
         "Cannot read file \"" + file + "\": Input/output error"},
        {TFileCall::Delete, TFileError::AccessDenied, [&] { return files::DeleteFile(file); }, ""},
        {TFileCall::SetReadOnly, TFileError::AccessDenied,
         [&] { return files::FileSetReadOnly(file, true); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FileCallName(c.call));
        host->FileFaults().Clear();
        host->FileFaults().FailOn(c.call, 1, c.error, "a.json");
        const std::size_t from = host->Log().Size();
        if (c.message.empty())
            EXPECT_FALSE(c.act());
        else
            EXPECT_EQ(vorn::testing::MessageOf([&] { c.act(); }), c.message);
        EXPECT_EQ(host->Log().Size(), from) << "a failed call is not logged";
        EXPECT_EQ(files::ReadFileBytes(file), "old");
        EXPECT_FALSE(files::FileIsReadOnly(file));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files::ToOsPath(folder.Path())),
                                std::filesystem::directory_iterator()),
                  1);
        // Planned for the first call only: the next one goes through.
        EXPECT_TRUE(c.act());
        host->FileFaults().Clear();
        files::FileSetReadOnly(file, false);
        files::WriteFileAtomically(file, "old");
    }
}

// An observer hears of every call a plan counts, numbered as the plan
// counts it, in time to plan a failure of that very call.
TEST_F(FileEventTest, APlansObserverCanFailTheCallItIsToldOf) {
    ScratchFolder folder;
    const std::string file = folder.File("a.json");
    files::WriteFileAtomically(file, "old");
    std::vector<std::pair<TFileCall, int32_t>> told;
    TFileFaultPlan& plan = host->FileFaults();
    plan.SetCallObserver([&](TFileCall call, int32_t number) {
        told.emplace_back(call, number);
        if (call == TFileCall::Read && number == 2) plan.FailOn(call, number, TFileError::IOError);
    });
    EXPECT_EQ(files::ReadFileBytes(file), "old");
    EXPECT_EQ(vorn::testing::MessageOf([&] { files::ReadFileBytes(file); }),
              "Cannot read file \"" + file + "\": Input/output error");
    EXPECT_EQ(files::ReadFileBytes(file), "old") << "only the call it was told of fails";
    plan.SetCallObserver(nullptr);
    EXPECT_EQ(files::ReadFileBytes(file), "old");
    EXPECT_EQ(told, (std::vector<std::pair<TFileCall, int32_t>>{
                        {TFileCall::Read, 1}, {TFileCall::Read, 2}, {TFileCall::Read, 3}}));

    TFaultPlan services;
    std::vector<std::pair<std::string, int32_t>> calls;
    services.SetCallObserver([&](const std::string& operation, int32_t call) {
        calls.emplace_back(operation, call);
        if (call == 2) services.FailOn(operation, call);
    });
    services.Check("Service", "Save");
    services.Check("Service", "Load");
    EXPECT_EQ(vorn::testing::MessageOf([&] { services.Check("Service", "Save"); }), "Service.Save failed");
    services.Check("Service", "Save");
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int32_t>>{{"Save", 1}, {"Load", 1}, {"Save", 2}, {"Save", 3}}));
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
