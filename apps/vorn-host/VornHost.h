// The vorn-host program: a host in a box that loads the built plug-in and
// runs whole edits from workspace folders.
//   vorn-host run WORKSPACE [--plugin DECLARATION] [--json] [--out DIR] [--in-process]
//   vorn-host points WORKSPACE          the fault points of the scenario
//   vorn-host sweep WORKSPACE [--only-failed] [--filter TEXT] [--jobs N]
// Each run of the plug-in takes place in a child process (this program again,
// with the hidden command "child"), so that a crash is reported, not suffered.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RunReport.h"
#include "ScenarioRun.h"

namespace vorn::vornhost {

// The program; `args` after the program name, UTF-8. Gives the exit code:
// run: 0 every edit ended without error and every expectation held, 1 an edit
// raised or crashed or an expectation failed, 2 a bad workspace or a plug-in
// that cannot be loaded; sweep: 1 when a fault point leaves state behind.
int RunVornHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The declaration beside the built plug-in, looked for beside this program
// and one folder up (UTF-8); empty when there is none.
std::string DefaultDeclaration();

// One run of the scenario in `options.folder` in a child process; `timeout`
// in seconds. A child that ends without its closing record is a crash.
TRunReport RunInChild(const TRunOptions& options, int timeoutSeconds);
// The same in this process.
TRunReport RunInProcess(const TScenario& scenario, const TRunOptions& options);

}  // namespace vorn::vornhost
