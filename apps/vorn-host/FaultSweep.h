// The fault sweep: a recording run tells every host-service call an edit
// makes; each call then fails in a run of its own, and the run is judged on
// what a failing host must get back: the edit ended with that error (or the
// silent abort), every host setting restored, nothing held, no object left,
// and no file the user had lost or left half-written.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RunReport.h"
#include "ScenarioRun.h"
#include "Workspace.h"

namespace vorn::vornhost {

// Every call of the recording run to a service whose fault plan can fail
// it, numbered per service and operation, in the order made.
std::vector<TFaultPoint> FaultPoints(const TRunReport& recording);

// "VORN.Global.DataManager.SaveProject #2"
std::string PointName(const TFaultPoint& point);

struct TPointResult {
    std::size_t number = 0;  // in the list of every point, from 1, whatever is filtered
    TFaultPoint point;
    std::string outcome;                // "raised", "aborted", "shown", "swallowed", "other error: ...", "crashed ..."
    std::vector<std::string> problems;  // state left behind, files lost; empty: restored
    std::string folder;                 // the run's folder, kept when there are problems
    std::vector<std::string> failedChecks;  // the keys of SweepChecks its problems fail
};

// The checks a point's run is judged by, as the sweep's page shows them: key and heading.
struct TSweepCheck {
    const char* key;
    const char* heading;
};
const std::vector<TSweepCheck>& SweepChecks();

// The workspace's files before any run, and whether a version of one reads
// as a model file: asked once for each file and digest, the workspace's own
// version or a run's alike, since most points leave a file with bytes that
// the workspace or other points had.
class TWorkspaceFiles {
public:
    explicit TWorkspaceFiles(const std::string& workspace);
    const TFolderListing& Listing() const { return listing_; }
    // `file` (workspace-relative) as it is below `folder`, where its digest is `digest`.
    bool Loads(const std::string& folder, const std::string& file, uint64_t digest) const;
    // The workspace's own version of a file of the listing.
    bool Loads(const std::string& file) const { return Loads(workspace_, file, listing_.at(file)); }

private:
    std::string workspace_;
    TFolderListing listing_;
    mutable std::map<std::pair<std::string, uint64_t>, bool> loads_;
};

// Judges the run with `point` failing against the recording run and the
// workspace's files before either ran.
TPointResult JudgePoint(const TScenario& scenario, const TFaultPoint& point, const TRunReport& recording,
                        const TWorkspaceFiles& before, const TRunReport& faulted);

// The table of results: one line per point (only those with problems when
// `onlyFailed`) with its number, its edit and, when it failed, its kept
// folder; `total` the points there are, filtered or not.
void PrintSweepTable(const std::vector<TPointResult>& results, std::size_t total, bool onlyFailed, std::ostream& out);

}  // namespace vorn::vornhost
