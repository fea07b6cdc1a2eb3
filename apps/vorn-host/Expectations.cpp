/*
 * Judges a scenario's expectations against the report of a run and words the results as checks:
 * what was wanted, whether it held, and what was found instead. CheckExpectations picks the judge
 * by the expectation's kind. Record and field checks read model files in the run folder, file
 * checks combine that folder with the logged file events, and the others work from the log and the
 * outcome records. Records are read in order, because an edit's record opens it and its outcome
 * record closes it. Edits count from 0 in the code and from 1 in the wording.
 */
#include "Expectations.h"

#include <algorithm>
#include <cmath>

#include "RunRecords.h"
#include "ScenarioRun.h"
#include "apps/dqe/DQEShow.h"
#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/core/GBKText.h"
#include "host/vorn/VORNConfigKeys.h"

namespace vorn::vornhost {

using nlohmann::json;

namespace {

// Bytes that are not valid UTF-8 are replaced; with the library's default handler they would
// throw, and a mere message would end the judging.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string EditName(std::size_t edit) { return "edit " + std::to_string(edit + 1); }

// Words a field's value for a check that failed. Null is asked first, so no value is fetched from
// an empty field. Text gets quotes, which tells the text "5" from the number 5.
std::string ValueText(const IPtr<IDQERecord>& r, const std::string& field) {
    if (r->IsNull(field)) return "null";
    const TDQEVariant v = r->GetValue(field);
    if (v.GetKind() == TDQEVariant::Kind::Text) return "\"" + dqe::DisplayText(v.AsString()) + "\"";
    if (v.GetKind() == TDQEVariant::Kind::Float) return FloatToStr(v.AsFloat());
    return dqe::DisplayText(r->GetAsString(field));
}

// The type of the wanted JSON value, not that of the field, chooses the comparison. A null field
// matches only a wanted null. What is neither null, boolean nor number must be a string, since
// get<std::string>() throws on an array or object.
bool Matches(const IPtr<IDQERecord>& r, const std::string& field, const json& want) {
    if (want.is_null()) return r->IsNull(field);
    if (r->IsNull(field)) return false;
    if (want.is_boolean()) return r->GetAsBoolean(field) == want.get<bool>();
    if (want.is_number()) {
        const double a = r->GetAsFloat(field), b = want.get<double>();
        // The tolerance grows with the wanted value but never falls below 1e-9: a wanted 2000000
        // allows a difference of 0.002, a wanted 0.5 allows 0.000000001.
        return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
    }
    const std::string text = want.get<std::string>();
    const IPtr<IDQEField> f = r->FindField(field);
    // An expression field is compared by its expression, not by what GetAsString gives. The field
    // must exist, as f is used unchecked; RecordCheck makes sure of that first.
    const std::string have = f->DataType() == dtExpression ? r->GetExpression(field) : r->GetAsString(field);
    return dqe::DisplayText(have) == text;
}

// A record's field (FieldValue) or the record itself (Record).
TCheck RecordCheck(const TExpectation& x, const TRunReport& report) {
    const bool ofField = x.kind == TExpectation::TKind::FieldValue;
    // The check starts as not held, so the early returns below only have to fill in what was
    // found.
    TCheck c{x.file + ": " + x.table + (ofField ? "." + x.field : std::string()) + " of " + RecordText(x.record) +
                 (ofField ? " = " + Dump(x.value) : x.want ? " exists" : " is absent"),
             false, {}};
    IPtr<IDQEModel> model = LoadModelIfReadable(PathIn(report.folder, x.file));
    // Fails the check even when the record is expected to be absent: absence counts only in a
    // table that could be searched.
    if (!model) return c.found = "the file is missing or not a model file", c;
    IPtr<IDQETable> table = FindTableAnywhere(model, text::Utf8ToGbk(x.table));
    if (!table) return c.found = "no such table", c;
    IPtr<IDQERecord> r = FindRecord(table, x.record);
    if (!ofField) {
        c.held = bool(r) == x.want;
        if (!c.held) c.found = r ? "it exists" : "no such record";
        return c;
    }
    if (!r) return c.found = "no such record", c;
    // The scenario's names are UTF-8, those in the model GBK, so they are converted before the
    // lookup.
    const std::string field = text::Utf8ToGbk(x.field);
    if (!r->FindField(field)) return c.found = "no such field", c;
    c.held = Matches(r, field, x.value);
    if (!c.held) c.found = ValueText(r, field);
    return c;
}

// Searches for the event as plain text anywhere in a log line, so a fragment is enough, and an
// unwanted event is also found inside a longer text. The first line that has it is quoted when the
// event was not wanted.
TCheck EventCheck(const TExpectation& x, const TRunReport& report) {
    const std::vector<std::string> lines = report.LogLines(x.edit);
    const auto hit = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.find(x.event) != std::string::npos; });
    const bool seen = hit != lines.end();
    const std::string where = x.edit ? " in " + EditName(*x.edit) : std::string();
    return {(x.want ? "event \"" : "no event \"") + x.event + "\"" + where, seen == x.want,
            seen == x.want ? "" : seen ? "the log has \"" + *hit + "\"" : "not in the log"};
}

TCheck FileCheck(const TExpectation& x, const TRunReport& report) {
    const TFileChanges changes = FileChangesOf(report);
    auto among = [&](const std::vector<std::string>& files) {
        return std::find(files.begin(), files.end(), x.file) != files.end();
    };
    bool is = false;
    std::string what;
    switch (x.kind) {
        // Asks only the folder as the run left it: a file created and then deleted again is absent
        // here.
        case TExpectation::TKind::File:
            is = files::FileExists(PathIn(report.folder, x.file));
            what = x.want ? " exists" : " is absent";
            return {x.file + what, is == x.want, is == x.want ? "" : is ? "it exists" : "it is missing"};
        // Either source is enough: the folder's changes or a logged save.
        case TExpectation::TKind::Written:
            is = among(changes.written) || among(report.FilesWith("FileSaved"));
            what = x.want ? " is written" : " is not written";
            return {x.file + what, is == x.want, is == x.want ? "" : is ? "the run wrote it" : "the run did not write it"};
        // Stands for Deleted, the only other kind CheckExpectations sends here.
        default:
            is = among(changes.deleted) || among(report.FilesWith("FileDeleted"));
            what = x.want ? " is deleted" : " is not deleted";
            return {x.file + what, is == x.want, is == x.want ? "" : is ? "the run deleted it" : "the run did not delete it"};
    }
}

std::string OutcomeWanted(const TExpectation& x) {
    if (x.outcome == "ok") return "ok";
    if (x.outcome == "abort") return "in a silent abort";
    if (x.outcome == "crash") return "in a crash";
    std::string text = x.outcome == "error" ? "in an error" : "in an assertion failure";
    if (!x.message.empty()) text += " whose message contains \"" + x.message + "\"";
    if (!x.unit.empty()) text += " of " + x.unit;
    if (x.line) text += " at line " + std::to_string(*x.line);
    return text;
}

// Unit and line narrow down only an assertion failure, and only where the scenario gives them.
bool OutcomeMatches(const TExpectation& x, const json& o) {
    const std::string result = o.value("result", "");
    if (x.outcome == "ok" || x.outcome == "abort") return result == x.outcome;
    if (result != "error") return false;
    if (x.outcome == "assertion") {
        if (o.value("class", "") != "EAssertionFailed") return false;
        if (!x.unit.empty() && o.value("unit", "") != x.unit) return false;
        if (x.line && o.value("line", 0) != *x.line) return false;
    }
    // An empty wanted message is found in any text, so it accepts every error.
    return o.value("message", "").find(x.message) != std::string::npos;
}

TCheck OutcomeCheck(const TExpectation& x, const TRunReport& report) {
    const std::size_t i = *x.edit;
    TCheck c{EditName(i) + " ends " + OutcomeWanted(x), false, {}};
    const std::vector<json> outcomes = report.Of(record::kOutcome);
    if (i < outcomes.size()) {
        // "crash" is ruled out before the comparison, because OutcomeMatches would treat it like
        // "error" and accept an edit that ended in an error.
        c.held = x.outcome != "crash" && OutcomeMatches(x, outcomes[i]);
        if (!c.held) c.found = OutcomeText(outcomes[i]);
        return c;
    }
    // The crashed edit has begun but has no outcome. With two edit records and one outcome, index
    // 1 crashed and index 2 did not run; with one of each, the crash came between edits and index
    // 1 did not run either.
    const bool crashedHere = report.crashed && i == outcomes.size() && i < report.Of(record::kEdit).size();
    c.held = crashedHere && x.outcome == "crash";
    if (!c.held) c.found = crashedHere ? "it crashed (" + report.crash + ")" : "it did not run";
    return c;
}

// The values the log shows a state key set to during the edit, in order.
std::vector<json> ValuesSetDuring(const TRunReport& report, std::size_t edit, const std::string& key) {
    std::vector<json> out;
    // No edit has this index, so events logged between edits are passed over.
    std::size_t current = SIZE_MAX;  // between edits
    for (const json& r : report.records) {
        if (r[record::kKind] == record::kEdit) current = r["index"].get<std::size_t>();
        if (r[record::kKind] == record::kOutcome) current = SIZE_MAX;
        if (current != edit || r[record::kKind] != record::kEvent) continue;
        const std::string type = r["type"];
        const json& args = r["args"];
        // The size is tested before args[0] and args[1] are read; the second argument is the value
        // set.
        if (key == "systemName" && type == "ConfigValueSet" && r["subject"] == "" && args.size() >= 2 &&
            args[0] == config::kSystemName)
            out.push_back(args[1]);
        else if (key == "tag" && type == "TagSet") out.push_back(json::parse(r["subject"].get<std::string>(), nullptr, false));
        else if (key == "title" && type == "TitleSet") out.push_back(r["subject"]);
        else if (key == "caption" && type == "MainFormCaptionSet") out.push_back(r["subject"]);
    }
    return out;
}

// Starts as held, and each key that differs clears it and adds its own words, so one check reports
// all differences. "During" accepts a value set at any time in the edit, even if later replaced: a
// title set to "B" and then "A" satisfies both. "After" looks only at the state stored with the
// outcome.
TCheck StateCheck(const TExpectation& x, const TRunReport& report) {
    const std::size_t i = *x.edit;
    TCheck c{EditName(i) + (x.during ? " during: " : " after: ") + Dump(x.state), true, {}};
    const std::vector<json> outcomes = report.Of(record::kOutcome);
    // Also keeps outcomes[i] below within range. "During" needs no outcome, so it can be judged
    // for an edit that crashed.
    if (!x.during && i >= outcomes.size()) return {c.what, false, "the edit did not end"};
    for (auto it = x.state.begin(); it != x.state.end(); ++it) {
        if (x.during) {
            const std::vector<json> set = ValuesSetDuring(report, i, it.key());
            if (std::find(set.begin(), set.end(), it.value()) != set.end()) continue;
            c.held = false;
            c.found += (c.found.empty() ? "" : "; ") + it.key() + " set to " + (set.empty() ? "nothing" : Dump(set));
            continue;
        }
        const json& have = outcomes[i]["state"][it.key()];
        if (have == it.value()) continue;
        c.held = false;
        c.found += (c.found.empty() ? "" : "; ") + it.key() + " " + Dump(have);
    }
    return c;
}

}  // namespace

std::vector<TCheck> CheckExpectations(const TScenario& scenario, const TRunReport& report) {
    std::vector<TCheck> out;
    if (report.SetupError()) return out;
    for (const TExpectation& x : scenario.expect) {
        switch (x.kind) {
            case TExpectation::TKind::Event: out.push_back(EventCheck(x, report)); break;
            case TExpectation::TKind::File:
            case TExpectation::TKind::Written:
            case TExpectation::TKind::Deleted: out.push_back(FileCheck(x, report)); break;
            case TExpectation::TKind::FieldValue:
            case TExpectation::TKind::Record: out.push_back(RecordCheck(x, report)); break;
            case TExpectation::TKind::Outcome: out.push_back(OutcomeCheck(x, report)); break;
            case TExpectation::TKind::State: out.push_back(StateCheck(x, report)); break;
        }
    }
    return out;
}

bool OutcomeExpected(const TScenario& scenario, std::size_t edit) {
    return std::any_of(scenario.expect.begin(), scenario.expect.end(), [&](const TExpectation& x) {
        // An expectation without an edit matches none, as an empty optional never equals a number.
        return x.kind == TExpectation::TKind::Outcome && x.edit == edit;
    });
}

}  // namespace vorn::vornhost
