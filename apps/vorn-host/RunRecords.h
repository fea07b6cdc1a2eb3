// The kinds of record a run tells (ScenarioRun.h says what each holds), and
// the key that names a record's kind: written once, read by every part of
// the program.
#pragma once

namespace vorn::vornhost::record {

inline constexpr const char* kKind = "kind";

inline constexpr const char* kEvent = "event";
inline constexpr const char* kEdit = "edit";
inline constexpr const char* kStep = "step";
inline constexpr const char* kOutcome = "outcome";
inline constexpr const char* kSetupError = "setup-error";
inline constexpr const char* kEnd = "end";
inline constexpr const char* kCrash = "crash";
inline constexpr const char* kSummary = "summary";
inline constexpr const char* kReport = "report";

}  // namespace vorn::vornhost::record
