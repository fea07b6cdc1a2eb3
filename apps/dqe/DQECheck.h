// dqe check: what it finds in a model that loading lets through, formulas
// whose value depends on itself (which `show` could only print as "#error")
// and records that leave a required field null, and the command itself.
#pragma once

#include <iosfwd>
#include <string>

#include "host/dqe/DQE.h"

namespace vorn::dqe {

// The first formula cycle of the model, as its place and what it is (GBK, in
// the words and order of the model-file messages), or empty when there is
// none. Calculated fields that name each other are found from the table's
// shape and named in the order of the cycle; expression fields whose
// variables lead back to themselves are found by computing every formula
// value of every record, detail and property records included.
std::string FindFormulaCycle(const IPtr<IDQEModel>& model);

// dqe check FILE: the file named in UTF-8 loaded and held to its formulas and
// required fields. Writes "FILE: ok (N databases, M tables, K records)" to
// `out`, or the first problem with its place to `err`. Returns the exit code:
// 0 good, 1 the file is bad or cannot be read.
int RunCheck(const std::string& fileUtf8, std::ostream& out, std::ostream& err);

}  // namespace vorn::dqe
