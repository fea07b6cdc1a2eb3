// Keeping data in step between the bid project, its pricing files and the
// standard-interface (BDS) cache of a unit-project node.
//
// The synchronizers are classes without instance data: their operations are
// class-level and take the models they work on. The import processor, which
// completes a unit project after the cache was copied into it, is a worker
// made for one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/DQE.h"
#include "host/EXOFramework.h"
#include "host/RQP4ImportFacilities.h"

namespace vorn {

namespace VORNSynchronizer {

inline constexpr const char* kUnitPath = "VORN\\Business\\VORNSynchronizer";

// Completes a unit project whose data were just imported: bill items from
// their database, rate details from the gross-rate templates, parsed summary
// rate details, cleared non-positive limiting rates, measure items in order
// of title and code. REQUIRES: registry and model assigned (assertion, line 1763).
void ProcessImportedSubProject(const IPtr<IEXORegistry>& registry, const IPtr<IDQEModel>& model);

}  // namespace VORNSynchronizer

// ---------------------------------------------------------------------------
// The standard-interface cache synchronizer: fills a new unit project from
// the node's cache, table by table as the cache's control table
// "BDSToRQPContents" lists them, with the cost bases translated before and
// the other items completed after.

class TVORNBDSCacheSynchronizer {
public:
    TVORNBDSCacheSynchronizer() = delete;

    // --- cost-base translation in the cache, before the copy. Each makes its
    // own parser over bidModel and does nothing when either model is nil.

    // "Summary": "BDSBaseAmount" into "BaseAmount". REQUIRES the table in the
    // cache's first database (assertion, line 1146); its fields are taken as
    // present (a missing one raises the engine's error).
    static void TranslateSummaryBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                           const IPtr<IDQEModel>& bidModel);
    // "CSXM:MeasureItem": "_BaseAmount" into "RQP4BaseAmount"; left out when
    // the table or either field is missing.
    static void TranslateMeasureItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                               const IPtr<IDQEModel>& bidModel);
    // "OtherItem": "BDSBaseAmount" into "BaseAmount"; left out when the table
    // or either field is missing.
    static void TranslateOtherItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                             const IPtr<IDQEModel>& bidModel);

    // --- completion of the unit project's "OtherItem" rows ("BusinessDB"),
    // after the copy. REQUIRES a "BusinessDB" database (assertion of
    // VORNProjectDQETables); without "OtherItem" or its type table both skip.

    // While no row has a type yet, each row gets the type whose "Description"
    // equals its own (a sundry-work row: the type "零星工作费").
    static void AssignOtherItemTypes(const IPtr<IDQEModel>& unitModel);
    // Rows whose own description marks sundry work and whose cost base is
    // null or "0", then rows of a sundry-work type whose cost base is null,
    // get the cost base "零星工作费" (null when the project cannot take it).
    static void FillSundryWorkBaseAmount(const IPtr<IDQEModel>& unitModel);

private:
    friend struct TVORNSynchronizerTestAccess;

    struct TTranslation;
    static void TranslateBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                    const IPtr<IDQEModel>& bidModel, const TTranslation& what);
};

}  // namespace vorn
