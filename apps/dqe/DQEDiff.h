// What differs between two models, table by table: records added and
// removed (matched by ID) and the fields changed in records both have, as
// readable text or as JSON. The dqe program's "diff" command and the
// scenario host's run summary print it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "host/dqe/DQE.h"
#include "host/dqe/DQEValue.h"

namespace vorn::dqe {

// A field's value as a diff shows it. Text is GBK, as the model holds it;
// formula fields carry their formula text, detail fields their record count.
struct TDiffValue {
    TDQEVariant value;
    bool formula = false;
    bool detail = false;
};

struct TFieldChange {
    int32_t id = 0;
    std::string field;  // UTF-8
    TDiffValue before;
    TDiffValue after;
};

struct TRecordValues {
    int32_t id = 0;
    std::vector<std::pair<std::string, TDiffValue>> values;  // field names UTF-8
};

struct TTableDiff {
    enum class TStatus { Changed, Added, Removed };
    // "DB.BidNode", or for a detail table "DB.BidSummary, ID 1, Fees" (UTF-8).
    std::string title;
    TStatus status = TStatus::Changed;
    int32_t recordCount = 0;  // Added / Removed: the table's records
    std::vector<std::string> fieldsAdded;
    std::vector<std::string> fieldsRemoved;
    std::vector<TRecordValues> recordsAdded;
    std::vector<TRecordValues> recordsRemoved;
    std::vector<TFieldChange> changes;
};

struct TModelDiff {
    // Only tables that differ, those of `before` in its order, then the ones
    // only `after` has.
    std::vector<TTableDiff> tables;
    bool Empty() const { return tables.empty(); }
};

// Compares every table of the two models (databases and tables matched by
// name without regard to case), or only the tables named `tableName` (GBK)
// when it is not empty. Calculated fields are left out: they follow from the
// others. Formula fields compare their formula text, floats their exact value.
TModelDiff DiffModels(const IPtr<IDQEModel>& before, const IPtr<IDQEModel>& after,
                      const std::string& tableName = {});

// One heading per table ("DB.BidNode: 1 added, 2 changed") and one line per
// record added (+), removed (-) or field changed (~ ID, field: before -> after);
// "no differences" for an empty diff. UTF-8.
std::string FormatDiff(const TModelDiff& diff);

// {"same": bool, "tables": [{"table", "status", "records", "fieldsAdded",
// "fieldsRemoved", "added", "removed", "changed"}]}, UTF-8.
nlohmann::json DiffJson(const TModelDiff& diff);
// The same as one line of text.
std::string DiffToJson(const TModelDiff& diff);

// dqe diff A B [TABLE] [--json]: the files named in UTF-8, every table or
// those named `tableUtf8` when it is not empty, as FormatDiff or (`asJson`)
// DiffToJson prints them. Returns the exit code: 0 the models are the same,
// 1 they differ, 2 a file cannot be read (its problem written to `err`).
int RunDiff(const std::string& fileA, const std::string& fileB, const std::string& tableUtf8,
            bool asJson, std::ostream& out, std::ostream& err);

}  // namespace vorn::dqe
