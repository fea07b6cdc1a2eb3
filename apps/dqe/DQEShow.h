// Models as text for people: the aligned tables that `dqe show` prints, and
// the command itself. Everything written is UTF-8.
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

// GBK text in UTF-8 as it is, control characters included; a byte with no
// Unicode form shown as '?'.
std::string Utf8Text(const std::string& gbk);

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

// A table as `dqe show` shows it, cell by cell: its title ("DB.Table", a
// detail table "DB.Table, ID 1, Field"), field names and one row of cells
// per record (a property table: a row of name and value per field).
struct TShownTable {
    std::string title;
    bool propTable = false;
    std::vector<std::string> fields;
    std::vector<bool> numeric;  // per field: right-aligned
    std::vector<std::vector<std::string>> rows;
    std::size_t records = 0;  // of a table of records
};

// Every table of the model as FormatModel shows them, in its order, or only
// those named `tableName` (GBK, without regard to case) when it is not empty.
std::vector<TShownTable> ShownTables(const IPtr<IDQEModel>& model, const std::string& tableName = {});

// dqe show FILE [TABLE]: the model file named in UTF-8 as FormatModel prints
// it, every table or those named `tableUtf8` when it is not empty. Returns the
// exit code: 0 shown, 1 the file cannot be read or has no such table (the
// problem written to `err`).
int RunShow(const std::string& fileUtf8, const std::string& tableUtf8, std::ostream& out,
            std::ostream& err);

}  // namespace vorn::dqe
