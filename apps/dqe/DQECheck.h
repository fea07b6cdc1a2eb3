// What `dqe check` finds in a model that loading lets through: formulas whose
// value depends on itself, which `show` could only print as "#error".
#pragma once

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

}  // namespace vorn::dqe
