#include "RunReport.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "ScenarioRun.h"
#include "apps/dqe/DQEDiff.h"
#include "apps/dqe/DQEShow.h"
#include "host/Exceptions.h"
#include "host/FileUtils.h"
#include "host/GBKText.h"
#include "host/RQP4ModelUtils.h"

namespace vorn::vornhost {

using nlohmann::json;

namespace {

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A relative path as the log shows it, with '/' separators.
std::string Forward(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

IPtr<IDQEModel> TryLoad(const std::string& gbkPath) {
    try {
        return files::FileExists(gbkPath) ? rqp4::LoadDQEModel(gbkPath, false, false) : nullptr;
    } catch (const Exception&) {
        return nullptr;
    }
}

IPtr<IDQETable> FindTableAnywhere(const IPtr<IDQEModel>& model, const std::string& gbkName) {
    for (int32_t d = 0; d < model->DatabaseCount(); ++d)
        if (IPtr<IDQETable> t = model->GetDatabase(d)->Tables()->FindTable(gbkName)) return t;
    return nullptr;
}

std::string ValueText(const IPtr<IDQERecord>& r, const std::string& field) {
    if (r->IsNull(field)) return "null";
    const TDQEVariant v = r->GetValue(field);
    if (v.GetKind() == TDQEVariant::Kind::Text) return "\"" + dqe::DisplayText(v.AsString()) + "\"";
    if (v.GetKind() == TDQEVariant::Kind::Float) return FloatToStr(v.AsFloat());
    return dqe::DisplayText(r->GetAsString(field));
}

bool Matches(const IPtr<IDQERecord>& r, const std::string& field, const json& want) {
    if (want.is_null()) return r->IsNull(field);
    if (r->IsNull(field)) return false;
    if (want.is_boolean()) return r->GetAsBoolean(field) == want.get<bool>();
    if (want.is_number()) {
        const double a = r->GetAsFloat(field), b = want.get<double>();
        return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
    }
    const std::string text = want.get<std::string>();
    const IPtr<IDQEField> f = r->FindField(field);
    const std::string have = f->DataType() == dtExpression ? r->GetExpression(field) : r->GetAsString(field);
    return dqe::DisplayText(have) == text;
}

TCheck FieldCheck(const TExpectation& x, const TRunReport& report) {
    TCheck c{x.file + ": " + x.table + "." + x.field + " of " +
                 (x.record.id ? "ID " + std::to_string(*x.record.id) : "position " + std::to_string(*x.record.position)) +
                 " = " + Dump(x.value),
             false, {}};
    IPtr<IDQEModel> model = TryLoad(PathIn(report.folder, x.file));
    if (!model) return c.found = "the file is missing or not a model file", c;
    IPtr<IDQETable> table = FindTableAnywhere(model, text::Utf8ToGbk(x.table));
    if (!table) return c.found = "no such table", c;
    IPtr<IDQERecord> r = x.record.id ? table->FindRecordByID(*x.record.id)
                         : *x.record.position < table->RecordCount() ? table->Records(*x.record.position)
                                                                     : nullptr;
    if (!r) return c.found = "no such record", c;
    const std::string field = text::Utf8ToGbk(x.field);
    if (!r->FindField(field)) return c.found = "no such field", c;
    c.held = Matches(r, field, x.value);
    if (!c.held) c.found = ValueText(r, field);
    return c;
}

std::string OutcomeText(const json& o) {
    const std::string result = o.value("result", "");
    if (result == "ok") return "ok";
    if (result == "abort") return "ended by a silent abort";
    std::string text = "error";
    if (o.contains("class")) text += " " + o["class"].get<std::string>();
    text += ": " + o.value("message", std::string());
    if (o.contains("unit")) text += " (" + o["unit"].get<std::string>() + ", line " + std::to_string(o["line"].get<int>()) + ")";
    return text;
}

std::string StepText(const json& s) {
    return "pricing window " + std::to_string(s["window"].get<int>() + 1) + ", step " +
           std::to_string(s["step"].get<int>() + 1) + " (" + s["what"].get<std::string>() + ")";
}

// "LEFT BEHIND: Tag is 100; ..." for an edit that did not put the host back.
std::string LeftBehindText(const TRunReport& report, std::size_t edit) {
    if (edit >= report.leftBehind.size() || report.leftBehind[edit].empty()) return {};
    std::string text = "LEFT BEHIND: ";
    for (std::size_t i = 0; i < report.leftBehind[edit].size(); ++i)
        text += (i ? "; " : "") + report.leftBehind[edit][i];
    return text;
}

struct TFileChange {
    std::string file;
    std::string text;
};

std::vector<TFileChange> ModelDiffs(const TRunReport& report) {
    std::vector<TFileChange> out;
    for (const std::string& file : report.FilesWith("FileSaved")) {
        const std::string rel = Forward(file);
        IPtr<IDQEModel> after = TryLoad(PathIn(report.folder, rel));
        if (!after) continue;
        IPtr<IDQEModel> before = TryLoad(PathIn(report.workspace, rel));
        if (!before) {
            out.push_back({rel, "new file\n"});
            continue;
        }
        const dqe::TModelDiff diff = dqe::DiffModels(before, after);
        out.push_back({rel, dqe::FormatDiff(diff)});
    }
    return out;
}

}  // namespace

std::optional<std::string> TRunReport::SetupError() const {
    for (const json& r : records)
        if (r["kind"] == "setup-error") return r["message"].get<std::string>();
    return std::nullopt;
}

std::vector<json> TRunReport::Of(const char* kind) const {
    std::vector<json> out;
    for (const json& r : records)
        if (r["kind"] == kind) out.push_back(r);
    return out;
}

std::vector<std::string> TRunReport::LogLines() const {
    std::vector<std::string> out;
    for (const json& r : records)
        if (r["kind"] == "event") out.push_back(r["text"].get<std::string>());
    return out;
}

std::vector<std::string> TRunReport::FilesWith(const char* eventType) const {
    std::vector<std::string> out;
    for (const json& r : records) {
        if (r["kind"] != "event" || r["type"] != eventType) continue;
        const std::string file = r["subject"].get<std::string>();
        if (std::find(out.begin(), out.end(), file) == out.end()) out.push_back(file);
    }
    return out;
}

std::vector<TCheck> CheckExpectations(const TScenario& scenario, const TRunReport& report) {
    std::vector<TCheck> out;
    if (report.crashed || report.SetupError()) return out;
    const std::vector<std::string> lines = report.LogLines();
    for (const TExpectation& x : scenario.expect) {
        switch (x.kind) {
            case TExpectation::TKind::Event: {
                const bool seen = std::any_of(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(x.event) != std::string::npos; });
                out.push_back({"event \"" + x.event + "\"", seen, seen ? "" : "not in the log"});
                break;
            }
            case TExpectation::TKind::FileExists:
            case TExpectation::TKind::FileAbsent: {
                const bool exists = files::FileExists(PathIn(report.folder, x.file));
                const bool want = x.kind == TExpectation::TKind::FileExists;
                out.push_back({x.file + (want ? " exists" : " is absent"), exists == want,
                               exists == want ? "" : exists ? "it exists" : "it is missing"});
                break;
            }
            case TExpectation::TKind::FieldValue: out.push_back(FieldCheck(x, report)); break;
        }
    }
    return out;
}

int ExitCodeOf(const TRunReport& report, const std::vector<TCheck>& checks) {
    if (report.SetupError()) return 2;
    if (report.crashed) return 1;
    for (const json& o : report.Of("outcome"))
        if (o["result"] == "error") return 1;
    for (const std::vector<std::string>& left : report.leftBehind)
        if (!left.empty()) return 1;
    for (const TCheck& c : checks)
        if (!c.held) return 1;
    return 0;
}

void PrintLog(const TRunReport& report, std::ostream& out) {
    std::optional<json> edit, step;
    for (const json& r : report.records) {
        const std::string kind = r["kind"];
        if (kind == "edit") {
            edit = r;
            step.reset();
            out << "edit " << r["index"].get<int>() + 1
                << (r.value("name", "").empty() ? std::string() : " \"" + r["name"].get<std::string>() + "\"") << "\n";
        } else if (kind == "event") {
            out << "  " << r["text"].get<std::string>() << "\n";
        } else if (kind == "step") {
            step = r;
        } else if (kind == "outcome") {
            out << "  => " << OutcomeText(r) << "\n";
            const std::string left = LeftBehindText(report, r["edit"].get<std::size_t>());
            if (!left.empty()) out << "  => " << left << "\n";
            edit.reset();
        } else if (kind == "setup-error") {
            out << "cannot run: " << r["message"].get<std::string>() << "\n";
        }
    }
    if (!report.crashed) return;
    out << "  => CRASH: the plug-in's process " << report.crash;
    if (edit) out << " in edit " << (*edit)["index"].get<int>() + 1;
    if (edit && step) out << ", " << StepText(*step);
    out << "\n";
    if (!report.childOutput.empty()) out << "  its output:\n" << report.childOutput << (report.childOutput.back() == '\n' ? "" : "\n");
}

void PrintJsonLog(const TRunReport& report, std::ostream& out) {
    for (const json& r : report.records) out << Dump(r) << "\n";
    if (report.crashed)
        out << Dump({{"kind", "crash"}, {"how", report.crash}, {"output", report.childOutput}}) << "\n";
}

void PrintSummary(const TScenario& scenario, const TRunReport& report, const std::vector<TCheck>& checks,
                  bool asJson, std::ostream& out) {
    const std::vector<json> outcomes = report.Of("outcome");
    const std::vector<json> ends = report.Of("end");
    const std::vector<std::string> written = report.FilesWith("FileSaved");
    const std::vector<std::string> deleted = report.FilesWith("FileDeleted");
    const std::vector<TFileChange> diffs = ModelDiffs(report);
    const int exitCode = ExitCodeOf(report, checks);
    std::optional<int> left;
    if (!ends.empty()) left = ends.back()["liveAtEnd"].get<int>() - ends.back()["liveAtStart"].get<int>();

    if (asJson) {
        json edits = json::array();
        for (std::size_t i = 0; i < scenario.edits.size(); ++i) {
            json e = {{"name", scenario.edits[i].name}, {"result", "not run"}};
            if (i < outcomes.size())
                e = {{"name", scenario.edits[i].name}, {"result", outcomes[i]["result"]}, {"text", OutcomeText(outcomes[i])},
                     {"leftBehind", i < report.leftBehind.size() ? json(report.leftBehind[i]) : json::array()}};
            else if (report.crashed && i == outcomes.size()) e["result"] = "crashed";
            edits.push_back(e);
        }
        json expect = json::array();
        for (const TCheck& c : checks) expect.push_back({{"what", c.what}, {"held", c.held}, {"found", c.found}});
        json changes = json::array();
        for (const TFileChange& d : diffs) changes.push_back({{"file", d.file}, {"diff", d.text}});
        out << Dump({{"kind", "summary"}, {"folder", report.folder}, {"edits", edits}, {"written", written},
                     {"deleted", deleted}, {"changes", changes}, {"expectations", expect},
                     {"liveObjectsLeft", left ? json(*left) : json(nullptr)}, {"crashed", report.crashed},
                     {"exitCode", exitCode}})
            << "\n";
        return;
    }
    out << "\nsummary\n";
    out << "  run folder: " << report.folder << "\n";
    for (std::size_t i = 0; i < scenario.edits.size(); ++i) {
        out << "  edit " << i + 1 << (scenario.edits[i].name.empty() ? "" : " \"" + scenario.edits[i].name + "\"") << ": ";
        const std::string leftText = LeftBehindText(report, i);
        if (i < outcomes.size()) out << OutcomeText(outcomes[i]) << (leftText.empty() ? "" : ", " + leftText) << "\n";
        else out << (report.crashed && i == outcomes.size() ? "CRASHED" : "not run") << "\n";
    }
    out << "  files written: " << (written.empty() ? "none" : "") << "\n";
    for (const std::string& f : written) out << "    " << Forward(f) << "\n";
    out << "  files deleted: " << (deleted.empty() ? "none" : "") << "\n";
    for (const std::string& f : deleted) out << "    " << Forward(f) << "\n";
    for (const TFileChange& d : diffs) {
        out << "  changes of " << d.file << ":\n";
        std::size_t from = 0;
        for (std::size_t nl = d.text.find('\n'); nl != std::string::npos; from = nl + 1, nl = d.text.find('\n', from))
            out << "    " << d.text.substr(from, nl - from) << "\n";
    }
    if (!checks.empty()) {
        const auto held = std::count_if(checks.begin(), checks.end(), [](const TCheck& c) { return c.held; });
        out << "  expectations: " << held << " of " << checks.size() << " held\n";
        for (const TCheck& c : checks)
            out << "    " << (c.held ? "ok    " : "FAILED") << " " << c.what << (c.held ? "" : " (found: " + c.found + ")") << "\n";
    }
    if (left) out << "  live objects left: " << *left << "\n";
    out << "result: " << (exitCode == 0 ? "ok" : exitCode == 2 ? "cannot run" : "FAILED") << " (exit " << exitCode << ")\n";
}

}  // namespace vorn::vornhost
