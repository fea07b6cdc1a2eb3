// The dqe program: shows, checks and compares model files. A library of its
// own, so that tests can call it.
//   dqe show FILE [TABLE]          the model's tables (DQEShow.h)
//   dqe check FILE                 the file held to its formulas and required fields (DQECheck.h)
//   dqe diff A B [TABLE] [--json]  what differs between two model files (DQEDiff.h)
//   dqe COMMAND --help             the arguments and options of a command
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vorn::dqe {

// The program; `args` after the program name, UTF-8. Gives the exit code of
// the command (see each one), 0 for help, 2 for bad usage (the problem and
// the usage written to `err`), 1 when there is not memory enough.
int RunDqeTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vorn::dqe
