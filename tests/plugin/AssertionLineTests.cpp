// The unit paths and line numbers the plug-in's assertion failures report,
// written out once as numbers: the behaviour tests compare a failure with the
// constant the code uses, so only this table catches a wrong constant.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VORN/Business/VORNNewSubProjectBuilder.h"
#include "VORN/Business/VORNProjectDQETables.h"
#include "VORN/Business/VORNSynchronizer.h"
#include "VORN/Common/VORNUtils.h"
#include "VORN/Plugins/Actions/BidNodeEditor/BidNodeEditorImpl.h"

namespace {

using namespace vorn;

// One row of the path table: `path` is read from the class's own constant and `expected` is the
// same text typed out here, so the two sides come from separate places and a change to either one
// alone fails the test.
struct UnitPathCase {
    const char* unit;
    const char* path;
    // Backslashes are doubled for the compiler only: "VORN\\Common\\VORNUtils" is compared as
    // VORN\Common\VORNUtils, with no file extension.
    const char* expected;
};

// Rows are filled by position, so `path` and `expected` must keep their order: both are strings,
// and swapping them would still compile but report a failure the wrong way round.
const UnitPathCase kUnitPathCases[] = {
    {"BidNodeEditorImpl", BidNodeEditorImpl::kUnitPath, "VORN\\Plugins\\Actions\\BidNodeEditor\\BidNodeEditorImpl"},
    {"VORNNewSubProjectBuilder", VORNNewSubProjectBuilder::kUnitPath, "VORN\\Business\\VORNNewSubProjectBuilder"},
    {"VORNSynchronizer", VORNSynchronizer::kUnitPath, "VORN\\Business\\VORNSynchronizer"},
    {"VORNProjectDQETables", VORNProjectDQETables::kUnitPath, "VORN\\Business\\VORNProjectDQETables"},
    {"VORNUtils", VORNUtils::kUnitPath, "VORN\\Common\\VORNUtils"},
};

struct LineCase {
    const char* name;
    // Brace initialisation refuses narrowing, so a constant too large for 32 bits stops the build
    // instead of being cut to fit.
    int32_t line;
    int32_t expected;
};

// Names carry the unit because a constant's name may recur: kLineOfUnknownBidType is 243 in
// VORNNewSubProjectBuilder and 174 in VORNUtils. Rows are grouped by unit and need no numeric
// order, as 130 before 56 shows; each is compared on its own.
const LineCase kLineCases[] = {
    {"BidNodeEditorImpl: no node at project save", BidNodeEditorImpl::kLineOfNoNodeForProjectSave, 89},
    {"BidNodeEditorImpl: no node at unit-project save", BidNodeEditorImpl::kLineOfNoNodeForUnitProjectSave, 192},
    {"BidNodeEditorImpl: no bid explorer", BidNodeEditorImpl::kLineOfNoBidExplorer, 266},
    {"BidNodeEditorImpl: no UiActions", BidNodeEditorImpl::kLineOfNoUiActions, 271},
    {"BidNodeEditorImpl: no pricing endpoint, project root", BidNodeEditorImpl::kLineOfNoPricingEndpoint, 281},
    {"BidNodeEditorImpl: no memo editor", BidNodeEditorImpl::kLineOfNoMemoEditor, 291},
    {"BidNodeEditorImpl: unknown node type", BidNodeEditorImpl::kLineOfUnknownNodeType, 301},
    {"BidNodeEditorImpl: no pricing endpoint, unit project", BidNodeEditorImpl::kLineOfNoUnitProjectEndpoint, 356},

    {"VORNNewSubProjectBuilder: no node", VORNNewSubProjectBuilder::kLineOfNoNodeAssigned, 130},
    {"VORNNewSubProjectBuilder: no new-unit-project service",
     VORNNewSubProjectBuilder::kLineOfNoNewUnitProjectService, 56},
    {"VORNNewSubProjectBuilder: built file missing", VORNNewSubProjectBuilder::kLineOfMissingBuiltFile, 149},
    {"VORNNewSubProjectBuilder: cache file missing", VORNNewSubProjectBuilder::kLineOfMissingCacheFile, 152},
    {"VORNNewSubProjectBuilder: unknown bid type", VORNNewSubProjectBuilder::kLineOfUnknownBidType, 243},

    {"VORNSynchronizer: no project pricing file", VORNSynchronizer::kLineOfNoProjectPricingFile, 239},
    {"VORNSynchronizer: no summary table", VORNSynchronizer::kLineOfNoSummaryTable, 1146},
    {"VORNSynchronizer: dangling required reference", VORNSynchronizer::kLineOfDanglingRequiredReference, 1330},
    {"VORNSynchronizer: no destination table", VORNSynchronizer::kLineOfNoDestinationTable, 1384},
    {"VORNSynchronizer: import processor without model or registry",
     VORNSynchronizer::kLineOfNoModelOrRegistry, 1763},

    {"VORNProjectDQETables: no database", VORNProjectDQETables::kLineOfNoDatabase, 83},
    {"VORNProjectDQETables: no model", VORNProjectDQETables::kLineOfNoModel, 96},
    {"VORNProjectDQETables: no database of the name", VORNProjectDQETables::kLineOfNoNamedDatabase, 98},

    {"VORNUtils: unknown bid type", VORNUtils::kLineOfUnknownBidType, 174},
    {"VORNUtils: no node for its type", VORNUtils::kLineOfNoNodeForType, 387},
    {"VORNUtils: no node for its title", VORNUtils::kLineOfNoNodeForTitle, 1018},
    {"VORNUtils: a copied BidNode record not found again", VORNUtils::kLineOfNoCopiedBidNode, 1112},
};

// EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every wrong
// path.
TEST(AssertionFailures, ReportTheUnitPathOfTheirUnit) {
    for (const UnitPathCase& c : kUnitPathCases) {
        SCOPED_TRACE(c.unit);
        // The std::string makes this a comparison of characters; two `const char*` would be
        // compared by address, which may differ for equal text.
        EXPECT_EQ(std::string(c.path), c.expected);
    }
}

TEST(AssertionFailures, ReportTheLineOfTheirCheck) {
    for (const LineCase& c : kLineCases) {
        // Every row fails with the same expression text, `c.line` against `c.expected`, so the
        // trace is what tells which check is meant; it ends with each turn of the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line, c.expected);
    }
}

}  // namespace
