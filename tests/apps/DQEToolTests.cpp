// The dqe program's command line: usage and help, bad arguments, and one
// wording for a model file that cannot be had, whichever command reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DQEToolFixtures.h"
#include "apps/dqe/DQETool.h"

using namespace vorn;
using namespace vorn::testing;

namespace {

class DQEToolFileTest : public DQEToolTest {};

TEST(DqeTool, BadArgumentsPrintUsage) {
    // The cases are no command at all, a command without its file, one argument too many for check
    // and for show, and an unknown command. The files named here need not exist: the arguments are
    // refused with 2 before a file matters.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"show"}, {"check"}, {"check", "a", "b"},
                                               {"show", "a", "b", "c"}, {"list", "a"}}) {
        std::ostringstream out, err;
        EXPECT_EQ(dqe::RunDqeTool(args, out, err), 2);
        EXPECT_NE(err.str().find("usage: dqe show FILE [TABLE]"), std::string::npos);
        EXPECT_EQ(out.str(), "");
    }
    std::ostringstream out, err;
    // The arguments are good here and the file is what fails, so show gives 1 and not the 2 of bad
    // arguments.
    EXPECT_EQ(dqe::RunDqeTool({"show", "/no/such/file.json"}, out, err), 1);
    EXPECT_NE(err.str().find("/no/such/file.json"), std::string::npos);
}

// The first line says what is wrong with the arguments; the usage follows.
TEST(DqeTool, BadArgumentsSayWhatIsWrong) {
    // The second case expects "B", the usage's name for the second file, because there is no
    // argument to quote when one is missing.
    const struct {
        std::vector<std::string> args;
        const char* names;  // what the first line must mention
    } cases[] = {
        {{"check", "a", "b"}, "b"},
        {{"diff", "a"}, "B"},
        {{"diff", "a", "b", "T", "extra"}, "extra"},
        {{"show", "a", "--jsno"}, "--jsno"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        std::ostringstream out, err;
        EXPECT_EQ(dqe::RunDqeTool(c.args, out, err), 2);
        // Only the first line is searched for the name. The usage after it contains "B" and other
        // words of the cases, so a search of the whole text would pass without a useful message.
        const std::string first = err.str().substr(0, err.str().find('\n'));
        EXPECT_EQ(first.rfind("dqe: ", 0), 0u) << err.str();
        EXPECT_NE(first.find(c.names), std::string::npos) << err.str();
        // The line break in front requires the usage to start a line of its own after the message.
        EXPECT_NE(err.str().find("\nusage: dqe show FILE [TABLE]"), std::string::npos) << err.str();
    }
}

TEST(DqeTool, HelpGoesToStandardOutput) {
    // The first three cases ask for the program's help and match whole lines, aligned columns
    // included; the others ask for one command's help. In the last, diff lacks its second file,
    // and the request for help still wins over that complaint.
    const struct {
        std::vector<std::string> args;
        const char* shows;
    } cases[] = {
        {{"--help"}, "usage: dqe show FILE [TABLE]          print the tables of a model file\n"},
        {{"-h"}, "       dqe COMMAND --help             the arguments and options of a command\n"},
        {{"help"}, "       dqe diff A B [TABLE] [--json]  what differs between two model files\n"},
        {{"show", "--help"}, "Usage: dqe show [OPTIONS] FILE [TABLE]\n"},
        {{"check", "-h"}, "Exit code: 0 the file is good, 1 it is bad or cannot be read"},
        {{"diff", "a.json", "--help"}, "--json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shows);
        std::ostringstream out, err;
        EXPECT_EQ(dqe::RunDqeTool(c.args, out, err), 0);
        EXPECT_NE(out.str().find(c.shows), std::string::npos) << out.str();
        // Help that was asked for is no error: exit code 0 and nothing on the error stream.
        EXPECT_EQ(err.str(), "");
    }
}

// A key of the file holds a line break: every command reports the problem in
// the same single line, each with its own exit code.
TEST_F(DQEToolFileTest, EveryCommandReportsAFileThatCannotBeReadAlike) {
    // In a raw string the backslash and the n stay two characters, so the file holds a JSON escape
    // and the key gets its line break when it is parsed.
    std::ofstream(Os("key.json")) << Strings(R"({"ID": 1, "a\nb": 1})");
    std::ofstream(Os("good.json")) << Strings(R"({"ID": 1, "S": "x"})");
    const std::string bad = Utf8Of(Os("key.json")), good = Utf8Of(Os("good.json"));
    // The message writes the key's line break as a backslash and an n again, which keeps the
    // report on one line. Records are counted from 0.
    const std::string problem = "Model file \"" + bad +
                                "\": database \"DB\", table \"T\", records[0]: unknown field "
                                "\"a\\nb\"\n";
    // diff gives 2 where the others give 1, because its 1 already means that the files differ. The
    // bad file is tried on both sides. The byte FF occurs nowhere in UTF-8, so the table name is
    // refused at offset 0; those cases use the good file, which leaves the name as the only thing
    // to complain of.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"show", bad}, 1, problem},
        {{"check", bad}, 1, problem},
        {{"diff", bad, good}, 2, problem},
        {{"diff", good, bad}, 2, problem},
        {{"show", good, "\xFF"}, 1, "table name: invalid UTF-8 text at byte offset 0\n"},
        {{"diff", good, good, "\xFF"}, 2, "table name: invalid UTF-8 text at byte offset 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::ostringstream out, err;
        EXPECT_EQ(dqe::RunDqeTool(c.args, out, err), c.code);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
