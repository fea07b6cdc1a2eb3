// The suite command: every workspace below some folders run as `run` runs
// it, several at once, one line per workspace, and a JUnit XML report that
// CI systems read (one test case per edit).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vorn::vornhost {

// A workspace the suite found: its name ("examples/memo": the folder given,
// by its last name, and the path below it, '/' separated) and its folder.
struct TFoundWorkspace {
    std::string name;
    std::string folder;  // UTF-8
};

// Every folder holding a scenario file at or below each of `folders`, in
// name order; a workspace's own folders are its data and not searched.
// Raises Exception for a folder that is not there.
std::vector<TFoundWorkspace> FindWorkspaces(const std::vector<std::string>& folders);

struct TSuiteOptions {
    std::vector<std::string> folders;
    std::string filter;  // only workspaces whose name contains it
    std::string junit;   // the JUnit XML file to write; empty: none
    std::string report;  // the folder of the report pages, one per workspace; empty: none
    std::string plugin;  // the declaration, handed to each run
    bool strict = false;
    int jobs = 0;  // 0: half the processors
    int timeout = 600;
};

// Runs the suite: 0 every workspace passed, 1 some did not, 2 the suite
// could not run (no workspace found, a folder missing, a report not written).
// The report page of a workspace in the report folder: its name with '-'
// for '/' ("examples-memo.html").
std::string ReportPageName(const TFoundWorkspace& workspace);

int RunSuite(const TSuiteOptions& options, std::ostream& out, std::ostream& err);

// Text made safe for XML content and attributes (characters XML 1.0 cannot
// hold dropped).
std::string XmlEscaped(const std::string& utf8);

}  // namespace vorn::vornhost
