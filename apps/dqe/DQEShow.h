// Models as text for people: the aligned tables that the dqe program prints,
// and the program itself, a library of its own so that tests can call it.
// Everything written is UTF-8.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "host/dqe/DQE.h"

namespace vorn::dqe {

// Terminal columns a UTF-8 text takes: East Asian wide and full-width
// characters (CJK among them) take two, combining marks none, others one.
std::size_t DisplayWidth(std::string_view utf8);

// GBK text as one printable UTF-8 line: control characters escaped ("\n"),
// a byte with no Unicode form shown as '?'.
std::string DisplayText(const std::string& gbk);

// The records of `table` as an aligned text table: a header of field names, a
// rule, one line per record. Nulls are empty, expression fields show their
// formula, detail fields the number of their records as "[n]"; numbers are
// right-aligned. Control characters in values are shown escaped ("\n").
std::string FormatTable(const IPtr<IDQETable>& table);

// Every table of the model, or only those named `tableName` (without regard
// to case) when it is not empty, each under a heading "DB.Table (n records)";
// a property table is shown as a list of its fields and values; the detail
// tables of a record follow their table.
std::string FormatModel(const IPtr<IDQEModel>& model, const std::string& tableName = {});

// The dqe program. `args` are the arguments after the program name, in UTF-8.
//   dqe show FILE [TABLE]   prints the model's tables (FormatModel)
//   dqe diff A B [TABLE]    what differs (RunDiffCommand, which has exit codes of its own)
//   dqe check FILE          "FILE: ok (N databases, M tables, K records)" or the
//                           first problem with its place
// Returns the exit code: 0 done, 1 the file is bad or unreadable, 2 bad usage.
int RunDqeTool(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err);

}  // namespace vorn::dqe
