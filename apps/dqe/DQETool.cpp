#include "DQETool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <new>
#include <ostream>
#include <utility>

#include "DQECheck.h"
#include "DQEDiff.h"
#include "DQEShow.h"

namespace vorn::dqe {

namespace {

// How the usage names a command and what it says the command does; the
// same words, and the exit codes, make the command's --help.
struct TCommandText {
    const char* name;
    const char* arguments;
    const char* summary;
    const char* exitCodes = "";
};

constexpr TCommandText kShowText{"show", "FILE [TABLE]", "print the tables of a model file",
                                 "Exit code: 0 shown, 1 the file cannot be read or has no such "
                                 "table, 2 bad usage."};
constexpr TCommandText kCheckText{"check", "FILE", "check a model file",
                                  "Exit code: 0 the file is good, 1 it is bad or cannot be read, "
                                  "2 bad usage."};
constexpr TCommandText kDiffText{"diff", "A B [TABLE] [--json]", "what differs between two model files",
                                 "Exit code: 0 the models are the same, 1 they differ, 2 a file "
                                 "cannot be read or bad usage."};
constexpr TCommandText kHelpText{"COMMAND", "--help", "the arguments and options of a command"};

// One line per command, the summaries aligned:
//   usage: dqe show FILE [TABLE]          print the tables of a model file
//          dqe check FILE                 check a model file
std::string Usage() {
    const TCommandText lines[] = {kShowText, kCheckText, kDiffText, kHelpText};
    auto synopsis = [](const TCommandText& c) {
        return std::string("dqe ") + c.name + " " + c.arguments;
    };
    std::size_t width = 0;
    for (const TCommandText& c : lines) width = std::max(width, synopsis(c).size());
    std::string out;
    for (const TCommandText& c : lines) {
        const std::string s = synopsis(c);
        out += (out.empty() ? "usage: " : "       ") + s + std::string(width + 2 - s.size(), ' ') +
               c.summary + "\n";
    }
    return out;
}

// The program's own --help is the usage; a command's help is CLI11's, which
// lists its arguments and options.
class TUsageFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (app->get_parent() == nullptr) return Usage();
        return CLI::Formatter::make_help(app, std::move(name), mode);
    }
};

CLI::App* AddCommand(CLI::App& app, const TCommandText& text) {
    CLI::App* command = app.add_subcommand(text.name, text.summary);
    command->footer(text.exitCodes);
    return command;
}

constexpr const char* kTableArgument = "only the tables of this name (without regard to case)";

// What the command line gives once parsed, and the commands, to tell which
// one was given.
struct TCommandLine {
    std::string file;   // show's and check's FILE, diff's A
    std::string other;  // diff's B
    std::string table;
    bool asJson = false;
    CLI::App* show = nullptr;
    CLI::App* check = nullptr;
    CLI::App* diff = nullptr;
    CLI::App* help = nullptr;
};

void AddCommands(CLI::App& app, TCommandLine& line) {
    line.show = AddCommand(app, kShowText);
    line.show->add_option("FILE", line.file, "the model file")->required();
    line.show->add_option("TABLE", line.table, kTableArgument);

    line.check = AddCommand(app, kCheckText);
    line.check->add_option("FILE", line.file, "the model file")->required();

    line.diff = AddCommand(app, kDiffText);
    line.diff->add_option("A", line.file, "the model file before")->required();
    line.diff->add_option("B", line.other, "the model file after")->required();
    line.diff->add_option("TABLE", line.table, kTableArgument);
    line.diff->add_flag("--json", line.asJson, "one JSON object instead of text");

    // "dqe help" gives the usage as --help does; it is not listed.
    line.help = app.add_subcommand("help", "")->group("")->allow_extras();
}

int RunCommand(const TCommandLine& line, std::ostream& out, std::ostream& err) {
    if (*line.help) {
        out << Usage();
        return 0;
    }
    if (*line.show) return RunShow(line.file, line.table, out, err);
    if (*line.check) return RunCheck(line.file, out, err);
    return RunDiff(line.file, line.other, line.table, line.asJson, out, err);
}

}  // namespace

int RunDqeTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"dqe: shows, checks and compares model files", "dqe"};
    // A file name may begin with '/', on Windows too; subcommands inherit this.
    app.allow_windows_style_options(false);
    app.formatter(std::make_shared<TUsageFormatter>());
    app.require_subcommand(1);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "dqe: " + std::string(e.what()) + "\n" + Usage();
    });
    TCommandLine line;
    AddCommands(app, line);
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            app.parse(reversed);
        } catch (const CLI::ParseError& e) {
            return app.exit(e, out, err) == 0 ? 0 : 2;
        }
        return RunCommand(line, out, err);
    } catch (const std::bad_alloc&) {
        // Loading reports this with the file; anything else that runs out ends here.
        err << "dqe: not enough memory\n";
        return 1;
    }
}

}  // namespace vorn::dqe
