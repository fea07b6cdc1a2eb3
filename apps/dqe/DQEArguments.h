// What the dqe commands make of their arguments: a model file loaded, a table
// name in GBK. A problem is reported in the same words by every command.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "host/dqe/DQE.h"

namespace vorn::dqe {

// The model file named in UTF-8, or nil when it cannot be had: the problem
// (a file name with no GBK form, a file that cannot be read, bad content) is
// then written to `err` as one line, control characters escaped ("\n").
IPtr<IDQEModel> LoadModelOrReport(const std::string& fileUtf8, std::ostream& err);

// The table name given in UTF-8 as GBK, or nothing when it has no GBK form
// (the problem written to `err` as one line).
std::optional<std::string> TableNameOrReport(const std::string& tableUtf8, std::ostream& err);

}  // namespace vorn::dqe
