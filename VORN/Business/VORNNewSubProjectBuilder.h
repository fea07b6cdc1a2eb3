// A bidder's unit-project node without a pricing file gets one: the host's
// new-unit-project service makes a unit project from a template of the bid
// project's region, the builder puts it at the node's file, the node's
// standard-interface cache is imported into it, and the file is saved with
// its bill of quantities locked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/InterfaceCore.h"
#include "host/dqe/DQE.h"
#include "host/exo/EXOFramework.h"

namespace vorn {

namespace VORNNewSubProjectBuilder {

inline constexpr const char* kUnitPath = "VORN\\Business\\VORNNewSubProjectBuilder";
// CreateNewSubProjectFile: a node is given.
inline constexpr int32_t kLineOfNoNodeAssigned = 130;
// BuildFile: the host has a new-unit-project service.
inline constexpr int32_t kLineOfNoNewUnitProjectService = 56;
// CreateNewSubProjectFile: the node's file exists after a successful build.
inline constexpr int32_t kLineOfMissingBuiltFile = 149;
// CreateNewSubProjectFile: the node's cache file exists.
inline constexpr int32_t kLineOfMissingCacheFile = 152;
// TemplateMatches: the bid type is one of the five known.
inline constexpr int32_t kLineOfUnknownBidType = 243;

// A region value and the region it is compared as when templates are
// matched; any value not listed is compared as itself.
struct TRegionAlias {
    std::string_view value;
    std::string_view comparedAs;
};
inline constexpr std::size_t kRegionAliasCount = 4;
extern const std::array<TRegionAlias, kRegionAliasCount> RegionAliases;

// Makes the node's pricing file when the application runs as a bidder and
// the file does not exist yet. On return fileName is the node's pricing
// file, which exists, or empty: another bid type, or a build that failed
// (no accepted template, the service raised or gave no name or no file, the
// copy failed), which changes nothing and shows nothing. With renameNode the
// node takes the name the service gave.
//
// REQUIRES: node assigned (assertion, kLineOfNoNodeAssigned); a
// new-unit-project service (kLineOfNoNewUnitProjectService). The built file
// must exist (kLineOfMissingBuiltFile), as must the node's cache file
// (kLineOfMissingCacheFile); without a cache the built file stays, unfilled,
// for the next edit to open. Any other error after the build (the cache
// cannot be loaded or imported, the new project has no ProjectInfo record
// 1002 or no Option table, the save fails) removes the file this call built
// and propagates; the cache file stays, so a later edit builds the file
// again. Raises Exception when the host has no data manager.
void CreateNewSubProjectFile(const IPtr<IEXOExtension>& extension, const IPtr<IDQERecord>& node,
                             bool renameNode, std::string& fileName);

}  // namespace VORNNewSubProjectBuilder

// Made for one build and freed right after it. Its template filter is
// installed in the host's service only while the service makes the unit
// project, so the service never holds a filter of a builder that is gone.
class TNewSubProjectBuilder {
public:
    explicit TNewSubProjectBuilder(IPtr<IEXOExtension> extension);
    TNewSubProjectBuilder(const TNewSubProjectBuilder&) = delete;
    TNewSubProjectBuilder& operator=(const TNewSubProjectBuilder&) = delete;

    // Has the service make a unit project from an accepted template and puts
    // it at fileName; newName is the name the service gave. True when
    // fileName now holds the made file; the temporary ".Zip" beside it is
    // then gone. False, with nothing reported, when the service raised, gave
    // no name or no existing file, or the copy failed (the ".Zip" stays).
    // REQUIRES: the service exists (assertion, kLineOfNoNewUnitProjectService).
    // Errors outside the making itself (installing the filter, the
    // estimate-type preset of a WKR project) propagate.
    bool BuildFile(const std::string& fileName, std::string& newName, const std::string& nodeName,
                   int32_t trade);
    // The filter installed in the service: accept is TemplateMatches.
    void DoTemplateFilter(const IPtr<IDQEModel>& templateModel, bool& accept);
    // Whether a template fits the bid project (the project parameters'
    // model): its region, or for VTS and WKR projects the region of its norm
    // database and its estimate type. A template without an Option table
    // fits nothing. Raises Exception when there are no project parameters or
    // their model has no Option table; a bid type outside the five known is
    // an assertion failure (kLineOfUnknownBidType).
    bool TemplateMatches(const IPtr<IDQEModel>& templateModel);
    // The named value of two Option tables, each after region normalisation,
    // equal byte for byte; a missing table or field reads as empty.
    static bool SameOptionValue(const IPtr<IDQEPropTable>& a, const IPtr<IDQEPropTable>& b,
                                const std::string& name);
    // The region of the norm database the Option table names in NormDBID;
    // region is left as given when the installation has no such database.
    void GetNormDBRegion(const IPtr<IDQEPropTable>& option, std::string& region);

    IPtr<IEXOExtension> Extension;

private:
    IPtr<IEXORegistry> Registry() const;
};

}  // namespace vorn
