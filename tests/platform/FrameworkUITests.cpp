// The reference host's user interface and process: windows, system menus,
// messages, the application object, save dialogs, prompts, the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReferenceHostSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/rqp4/RQP4AppInstance.h"
#include "host/ui/MakerUtils.h"
#include "host/ui/ProcessParams.h"
#include "host/ui/VCLDialogs.h"
#include "host/ui/VCLForms.h"
#include "host/ui/WinAPI.h"

using namespace vorn;
using namespace vorn::platform;
using namespace vorn::Windows;
using vorn::testing::ReferenceHostTest;
using vorn::testing::ScratchFolder;

namespace {

// Calls the Windows, form, dialog and process functions as a plugin would, and checks the effect
// through host->UI() and the log. Most tests compare the complete log, so the exact wording, the
// order and the absence of extra lines are all part of the check. Answers such as dialog results,
// message replies and the command line must be set on host->UI() before the call that uses them.
// The last test stands outside the fixture because it needs to start with no host at all.
class UITest : public ReferenceHostTest {
protected:
    HWND AppWindow() { return Forms::Application()->Handle(); }
};

TEST_F(UITest, SystemMenuRemembersEachCommandUntilReverted) {
    HWND window = AppWindow();
    EXPECT_EQ(host->UI().MenuItemState(window, SC_CLOSE), static_cast<int32_t>(MF_ENABLED));

    HMENU menu = GetSystemMenu(window, false);
    ASSERT_NE(menu, 0u);
    // Returns the state the item had before the call, as Windows does. That is why the first
    // change of SC_CLOSE reports enabled, and its next change below reports grayed and disabled.
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED),
              static_cast<int32_t>(MF_ENABLED));
    // Still reports enabled although SC_CLOSE was changed just before: each command keeps its own
    // state.
    EXPECT_EQ(EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | MF_DISABLED),
              static_cast<int32_t>(MF_ENABLED));
    EXPECT_EQ(host->UI().MenuItemState(window, SC_CLOSE), static_cast<int32_t>(MF_GRAYED | MF_DISABLED));
    EXPECT_EQ(host->UI().MenuItemState(window, SC_MAXIMIZE), static_cast<int32_t>(MF_DISABLED));
    // The state is kept between calls for the same window.
    EXPECT_EQ(EnableMenuItem(GetSystemMenu(window, false), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED),
              static_cast<int32_t>(MF_GRAYED | MF_DISABLED));
    // A command that the menu does not have gives -1, which differs from MF_ENABLED, whose value
    // is 0. Nothing is logged for it.
    EXPECT_EQ(EnableMenuItem(menu, 0x1234, MF_BYCOMMAND | MF_GRAYED), -1);

    // Reverting hands back no menu handle, and it resets both changed commands at once.
    EXPECT_EQ(GetSystemMenu(window, true), 0u);
    EXPECT_EQ(host->UI().MenuItemState(window, SC_CLOSE), static_cast<int32_t>(MF_ENABLED));
    EXPECT_EQ(host->UI().MenuItemState(window, SC_MAXIMIZE), static_cast<int32_t>(MF_ENABLED));

    // Three successful changes and the revert make four lines. Reading a state, fetching the menu
    // and the refused command add none.
    EXPECT_EQ(host->Log().Lines(),
              (std::vector<std::string>{"system menu of Application: SC_CLOSE grayed+disabled",
                                        "system menu of Application: SC_MAXIMIZE disabled",
                                        "system menu of Application: SC_CLOSE grayed",
                                        "system menu of Application: reverted"}));
}

TEST_F(UITest, UnknownWindowsAndMenusAnswerNothing) {
    EXPECT_EQ(GetSystemMenu(0x7777, false), 0u);
    EXPECT_EQ(EnableMenuItem(0x7777, SC_CLOSE, MF_GRAYED), -1);
    // The answer for an unknown window is 0, the same as for a known window with no reply set, so
    // the value alone does not tell them apart.
    EXPECT_EQ(SendMessage(0x7777, 2025, 0, 0), 0);
}

TEST_F(UITest, MessagesAreAnsweredByHandlerOrRepliesAndLoggedWithTheReply) {
    HWND window = host->UI().AddWindow("Pricing");
    // The reply belongs to one message number of one window; 2026 has none and is answered with 0.
    host->UI().SetMessageReply(window, 2025, 7);
    EXPECT_EQ(SendMessage(window, 2025, 0, 0), 7);
    EXPECT_EQ(SendMessage(window, 2026, 0, 0), 0);
    // Once installed, the handler wins over the prepared reply: 2025 with parameters 1 and 2 gives
    // 2025 + 1 + 2 = 2028, not 7.
    host->UI().SetMessageHandler(window, [](UINT message, WPARAM w, LPARAM l) -> LRESULT {
        return static_cast<LRESULT>(message) + static_cast<LRESULT>(w) + l;
    });
    EXPECT_EQ(SendMessage(window, 2025, 1, 2), 2028);
    EXPECT_EQ(host->Log().Lines(),
              (std::vector<std::string>{"message 2025 (0, 0) to Pricing -> 7",
                                        "message 2026 (0, 0) to Pricing -> 0",
                                        "message 2025 (1, 2) to Pricing -> 2028"}));
    // Messages without a prepared reply are recorded as well.
    ASSERT_EQ(host->UI().SentMessages().size(), 3u);
}

TEST_F(UITest, ApplicationTitleTagAndMainFormCaptionAreLogged) {
    IPtr<Forms::IVCLApplication> app = Forms::Application();
    app->SetTitle("Tower.NKB4-VORN");
    app->SetTag(100);
    // Stops the test on null, since the next line dereferences the form.
    ASSERT_TRUE(app->MainForm());
    app->MainForm()->SetCaption("Tower.NKB4-VORN");
    EXPECT_EQ(app->Title(), "Tower.NKB4-VORN");
    EXPECT_EQ(app->Tag(), 100);
    EXPECT_EQ(host->Log().Lines(),
              (std::vector<std::string>{"title := \"Tower.NKB4-VORN\"", "tag := 100",
                                        "main form caption := \"Tower.NKB4-VORN\""}));

    // From here MainForm answers null, while the application object and its window stay usable.
    host->UI().SetMainFormPresent(false);
    EXPECT_FALSE(app->MainForm());
    // The application window is not the main form's.
    EXPECT_TRUE(host->UI().WindowExists(app->Handle()));
}

TEST_F(UITest, SaveDialogShowsItsSettingsAndTakesThePreparedAnswer) {
    ScratchFolder folder;
    IPtr<Dialogs::IVCLSaveDialog> dialog = Dialogs::CreateSaveDialog();
    EXPECT_EQ(dialog->Options(), Dialogs::kDefaultOpenOptions);
    dialog->SetInitialDir(folder.Path());
    dialog->SetFileName("Tower");
    dialog->SetFilter("Bid (*.NKB4)|*.NKB4");
    dialog->SetDefaultExt(".NKB4");
    // Adds to the defaults instead of replacing them, which is why the logged options also list
    // ofHideReadOnly and ofEnableSizing.
    dialog->SetOptions(dialog->Options() | Dialogs::ofOverwritePrompt);

    // Serves one Execute only. The bare name is completed from the dialog's settings: initial
    // folder + "Chosen" + ".NKB4", without doubling the dot that the extension already has.
    host->UI().AnswerSaveDialog("Chosen");
    ASSERT_TRUE(dialog->Execute());
    EXPECT_EQ(dialog->FileName(), folder.File("Chosen.NKB4"));

    // Nothing prepared: the user cancels, and the name stays.
    EXPECT_FALSE(dialog->Execute());
    EXPECT_EQ(dialog->FileName(), folder.File("Chosen.NKB4"));

    // The second dialog shows the full path as its name, because the first Execute stored its
    // result in FileName. No prompt line appears, since the chosen file does not exist yet.
    EXPECT_EQ(host->Log().Lines(),
              (std::vector<std::string>{
                  "save dialog: folder=\"" + folder.Path() +
                      "\" name=\"Tower\" filter=\"Bid (*.NKB4)|*.NKB4\" ext=\".NKB4\" "
                      "options=[ofOverwritePrompt,ofHideReadOnly,ofEnableSizing]",
                  "save dialog confirmed: \"" + folder.File("Chosen.NKB4") + "\"",
                  "save dialog: folder=\"" + folder.Path() +
                      "\" name=\"" + folder.File("Chosen.NKB4") +
                      "\" filter=\"Bid (*.NKB4)|*.NKB4\" ext=\".NKB4\" "
                      "options=[ofOverwritePrompt,ofHideReadOnly,ofEnableSizing]",
                  "save dialog cancelled"}));
    // A cancelled dialog is recorded too, so both runs are counted.
    ASSERT_EQ(host->UI().SaveDialogs().size(), 2u);
    EXPECT_TRUE(host->UI().SaveDialogs()[0].confirmed);
}

TEST_F(UITest, OverwritePromptAsksForAnExistingFileAndMayBeDeclined) {
    ScratchFolder folder;
    files::WriteFileAtomically(folder.File("Old.NKA4"), "x");
    IPtr<Dialogs::IVCLSaveDialog> dialog = Dialogs::CreateSaveDialog();
    dialog->SetInitialDir(folder.Path());
    dialog->SetOptions(Dialogs::ofOverwritePrompt);

    // Refusing the overwrite makes Execute return false, just like a cancel.
    host->UI().AnswerSaveDialog(folder.File("Old.NKA4"), /*confirmOverwrite=*/false);
    EXPECT_FALSE(dialog->Execute());
    host->UI().AnswerSaveDialog(folder.File("Old.NKA4"));
    EXPECT_TRUE(dialog->Execute());
    // One prompt for the refusal and one for the acceptance. The count must remain 2 after the
    // last dialog, which runs without the option.
    EXPECT_EQ(host->UI().Prompts().size(), 2u);

    // Without the option nobody asks.
    dialog->SetOptions(Dialogs::kDefaultOpenOptions);
    host->UI().AnswerSaveDialog(folder.File("Old.NKA4"));
    EXPECT_TRUE(dialog->Execute());
    EXPECT_EQ(host->UI().Prompts().size(), 2u);
}

TEST_F(UITest, PromptsExePathAndCommandLine) {
    MakerUtils::ShowPrompt("Done");
    EXPECT_EQ(host->Log().Lines(), std::vector<std::string>{"prompt: \"Done\""});

    std::string exe = MakerUtils::GetExePath();
    // Has to stop the test when the path is empty, because back() on an empty string is undefined.
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), text::PathDelim());
    // Given without a trailing delimiter; GetExePath adds it, so callers can append a file name
    // directly.
    host->UI().SetExePath("C:\\VORN");
    EXPECT_EQ(MakerUtils::GetExePath(), text::IncludeTrailingPathDelimiter("C:\\VORN"));

    EXPECT_EQ(System::ParamCount(), 0);
    host->UI().SetCommandLine({"/Silent", "-projectfolder=D:\\My*Bids"});
    // The program itself is not counted, so the parameters are numbered from 1 and ParamStr(2) is
    // the second of them. An index past the end gives an empty string.
    EXPECT_EQ(System::ParamCount(), 2);
    EXPECT_EQ(System::ParamStr(2), "-projectfolder=D:\\My*Bids");
    EXPECT_EQ(System::ParamStr(3), "");
}

TEST_F(UITest, CommandLineParserFindsTheProjectFolderAsWritten) {
    // given and folder are kept apart because "/ProjectFolder=" counts as given with an empty
    // value. The table also fixes the other rules: a leading slash or dash is required, letter
    // case does not matter, and the value is kept as written, including the "*".
    struct Case {
        std::vector<std::string> params;
        bool given;
        std::string folder;
    } cases[] = {
        {{}, false, ""},
        {{"/Silent"}, false, ""},
        {{"/ProjectFolder=D:\\My*Bids"}, true, "D:\\My*Bids"},
        {{"-PROJECTFOLDER=x", "/Other"}, true, "x"},
        {{"/ProjectFolder="}, true, ""},
        {{"ProjectFolder=x"}, false, ""},
    };
    for (const Case& c : cases) {
        host->UI().SetCommandLine(c.params);
        // Takes no arguments and reads the host's command line, so it must be made anew after each
        // SetCommandLine.
        rqp4::TRQP4CmdParamParser parser;
        EXPECT_EQ(parser.ProjectFolderGiven(), c.given);
        EXPECT_EQ(parser.ProjectFolder(), c.folder);
    }
}

TEST_F(UITest, AppInstanceRecordIsRenewed) {
    // Ending the record before any InitAppInstance in this test is allowed, and it is logged like
    // any other call.
    rqp4::DoneAppInstance();
    EXPECT_FALSE(host->UI().AppInstanceActive());
    rqp4::InitAppInstance("D:\\Tower.NKB4");
    EXPECT_TRUE(host->UI().AppInstanceActive());
    EXPECT_EQ(host->UI().AppInstanceFile(), "D:\\Tower.NKB4");
    EXPECT_EQ(host->Log().Lines(),
              (std::vector<std::string>{"call RQP4.AppInstance.DoneAppInstance()",
                                        "call RQP4.AppInstance.InitAppInstance(\"D:\\Tower.NKB4\")"}));
}

TEST(ReferenceUIWithoutHost, HostFunctionsRaiseOrAnswerNothing) {
    // Taken before any host exists, so that the comparison at the end covers everything made in
    // between, including the host constructor that throws.
    const int32_t live = LiveObjectCount();
    EXPECT_THROW(Forms::Application(), Exception);
    EXPECT_THROW(MakerUtils::ShowPrompt("x"), Exception);
    EXPECT_THROW(Dialogs::CreateSaveDialog(), Exception);
    // Without a host these calls answer 0, while the functions above, which need one, throw.
    EXPECT_EQ(SendMessage(0x10010, 2025, 0, 0), 0);
    EXPECT_EQ(System::ParamCount(), 0);
    {
        TReferenceHost first;
        // Only one host can exist at a time. The refused second one must leave the first in
        // charge, which the next line checks.
        EXPECT_THROW(TReferenceHost second, Exception);
        EXPECT_NO_THROW(Forms::Application());
    }
    // The first host gave up its place when the block ended, so the functions throw again as they
    // did at the start.
    EXPECT_THROW(Forms::Application(), Exception);
    EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
