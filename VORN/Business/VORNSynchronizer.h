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

class TVORNCostBaseExprParser;

namespace VORNSynchronizer {

inline constexpr const char* kUnitPath = "VORN\\Business\\VORNSynchronizer";
// The lines the unit's assertion failures report.
inline constexpr int32_t kLineNoSummaryTable = 1146;
inline constexpr int32_t kLineDanglingRequiredReference = 1330;
inline constexpr int32_t kLineNoDestinationTable = 1384;
inline constexpr int32_t kLineNoModelOrRegistry = 1763;

// Completes a unit project whose data were just imported: bill items from
// their database, rate details from the gross-rate templates, parsed summary
// rate details, cleared non-positive limiting rates, measure items in order
// of title and code. REQUIRES: registry and model assigned (assertion,
// kLineNoModelOrRegistry).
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

    // Fills unitModel from cacheModel: notifies the listener extension (if
    // any), translates the cache's cost bases, copies every table the control
    // table names, completes the other items, runs the import processor and
    // notifies again. Always true. The cache is changed in memory only;
    // nothing is saved. REQUIRES both models assigned.
    //
    // A destination table missing from the unit project is an assertion
    // failure (kLineNoDestinationTable) that stops the run; so is a dangling
    // reference in a required field (kLineDanglingRequiredReference). A cache
    // without "BDSToRQPContents" raises Exception after the translations:
    // such a cache is damaged, and a unit project quietly left empty would
    // pass for an imported one.
    static bool Synchronize(const IPtr<IEXORegistry>& registry, const IPtr<IDQEModel>& unitModel,
                            const IPtr<IDQEModel>& cacheModel);

    // --- cost-base translation in the cache, before the copy. Each makes its
    // own parser over bidModel and does nothing when either model is nil.

    // "Summary": "BDSBaseAmount" into "BaseAmount". REQUIRES the table in the
    // cache's first database (assertion, kLineNoSummaryTable); its fields are taken as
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

    static void NotifyBeforeSynchronize(const IPtr<IEXORegistry>& registry,
                                        const IPtr<IDQEModel>& unitModel,
                                        const IPtr<IDQEModel>& cacheModel);
    static void NotifyAfterSynchronize(const IPtr<IEXORegistry>& registry,
                                       const IPtr<IDQEModel>& unitModel,
                                       const IPtr<IDQEModel>& cacheModel);
    // Copies the records of source into dest by the copy's row and field
    // rules; totalRowTables are the total-row tables named so far (this one
    // included when addTotalRow).
    static void CopyTable(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest,
                          bool addTotalRow, const std::vector<std::string>& totalRowTables);
    // True when dest's expressions must wait until all its rows exist: its
    // table has a calculation definition.
    static bool ExpressionsDeferred(const IPtr<IDQETable>& dest);
    // The formulas of every dest row that has a source row of the same ID.
    static void CopyDeferredExpressions(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest);

    // The three translations with a parser made by the caller: a run of the
    // synchronizer makes one for all of them.
    static void TranslateSummaryBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                           TVORNCostBaseExprParser& parser);
    static void TranslateMeasureItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                               TVORNCostBaseExprParser& parser);
    static void TranslateOtherItemBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                             TVORNCostBaseExprParser& parser);

    struct TTranslation;
    static void TranslateBaseAmount(const IPtr<IDQEModel>& cacheModel,
                                    TVORNCostBaseExprParser& parser, const TTranslation& what);
};

// ---------------------------------------------------------------------------
// The sub-project import processor: completes a unit project whose data were
// just imported, in five steps that ProcessImportedSubProject runs in order.
// Most of each step's work is the pricing package's; the processor picks the
// tables and records, the templates and the estimate type.
//
// The project's norm database is opened when the processor is made and held
// until it is destroyed. NormDBID and EstiType are read once, then.

class TVORNSubProjectImportProcessor {
public:
    // REQUIRES: registry and model assigned (assertion, kLineNoModelOrRegistry). Raises
    // Exception for a model whose first database has no "Option" table.
    TVORNSubProjectImportProcessor(IPtr<IEXORegistry> registry, IPtr<IDQEModel> model);
    virtual ~TVORNSubProjectImportProcessor();
    TVORNSubProjectImportProcessor(const TVORNSubProjectImportProcessor&) = delete;
    TVORNSubProjectImportProcessor& operator=(const TVORNSubProjectImportProcessor&) = delete;

    // The bill items ("FBFX:BQItem" of the first database) completed from the
    // bill-item database the Option value "BQDBID" names, when both exist.
    void SyncBQItemsFromDB();
    // Rate details of bill, norm and measure items ("BusinessDB") from their
    // gross-rate templates; with resolveMeasureItemTemplets the measure items
    // first get their template from their estimate style.
    void ExpandRateDetails(bool resolveMeasureItemTemplets);
    // The rate-detail text of "Summary" ("BusinessDB") and, for estimate type
    // 2 (the "DB" Option), of every "TradeSummary" row's "SummaryDetail".
    void ParseSummaryDetails();
    // Bill items' "LimitingRate" values not above 0 become null.
    void ClearNonPositiveLimitingRates();
    // Measure items in order of their title, then code length, then code.
    void SortMeasureItems();

private:
    friend struct TVORNSynchronizerTestAccess;

    int32_t ReadNormDBID();
    TEstiType ReadEstiType();
    void ExpandTableRateDetails(const IPtr<IDQETable>& table);
    IPtr<IDQEPropTable> FirstDatabaseOption();

    IPtr<IDQEModel> Model;
    IPtr<IEXORegistry> Registry;
    IPtr<INormDBs> NormDBs;   // nil when the installation has no collection
    IPtr<IBQDBs> BQDBs;       // likewise
    int32_t NormDBID = 0;
    IPtr<INormDB> NormDB;     // nil when the collection has no such entry
    TEstiType EstiType = 0;
};

}  // namespace vorn
