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

#include "host/dqe/DQE.h"
#include "host/exo/EXOFramework.h"
#include "host/rqp4/RQP4ImportFacilities.h"

namespace vorn {

class TVORNCostBaseExprParser;

namespace VORNSynchronizer {

inline constexpr const char* kUnitPath = "VORN\\Business\\VORNSynchronizer";
// The lines the unit's assertion failures report.
inline constexpr int32_t kLineOfNoSummaryTable = 1146;
inline constexpr int32_t kLineOfDanglingRequiredReference = 1330;
inline constexpr int32_t kLineOfNoDestinationTable = 1384;
inline constexpr int32_t kLineOfNoModelOrRegistry = 1763;
inline constexpr int32_t kLineOfNoProjectPricingFile = 239;  // RefreshBidSummary

// Completes a unit project whose data were just imported: bill items from
// their database, rate details from the gross-rate templates, parsed summary
// rate details, cleared non-positive limiting rates, measure items in order
// of title and code. REQUIRES: registry and model assigned (assertion,
// kLineOfNoModelOrRegistry).
void ProcessImportedSubProject(const IPtr<IEXORegistry>& registry, const IPtr<IDQEModel>& model);

}  // namespace VORNSynchronizer

// ---------------------------------------------------------------------------
// The bid summary synchronizer: the bid project's "BidSummary" and the
// "Summary" of a pricing file hold the same rows; each direction deletes every
// row of the destination and appends one per source row, in source order.
// The rows of type 1 stand for the direct children of the root bid node and
// are generated here. Both tables are looked up in the first database of
// their model; a model without one has neither.

class TVORNBidSummarySynchronizer {
public:
    TVORNBidSummarySynchronizer() = delete;

    // The pricing model's "Summary" into the bid model's "BidSummary" (note
    // the order: the pricing model first). Every field both have, except
    // BaseAmount, Amount, PricePerSqm and _Amount; BaseAmount gets the
    // formula text and BaseValue the computed value of the row's BaseAmount.
    // Nothing happens for a nil model or an absent table. A "Summary" with
    // rows but without a BaseAmount field raises Exception naming it, before
    // anything changes; one without rows empties "BidSummary".
    static void PullSummary(const IPtr<IDQEModel>& source, const IPtr<IDQEModel>& dest);
    // The bid model's "BidSummary" into the pricing model's "Summary": every
    // field both have, except BaseAmount, GrossRateTypeID and Amount; the
    // BaseAmount formula is the Amount of a type-1 row, else the row's
    // BaseAmount text (its BaseValue when the model rejects that formula);
    // GrossRateTypeID is handed over for other types, null when the source has
    // none to give. Runs inside SetUpdateState(1)/(2) on dest, closed on every
    // path. Nothing happens for a nil model or an absent table. Other errors
    // propagate, leaving the rows appended so far.
    static void PushSummary(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& dest);
    // Replaces the type-1 rows of "BidSummary" by one row per direct child of
    // the root bid node, in children order, right after the first type-3 row
    // that remains (at the top when there is none). Nothing happens without a
    // root node or without "BidSummary".
    static void RebuildSubProjectRows(const IPtr<IDQEModel>& bid);
    // Brings the bid summary and the project pricing file up to date with the
    // unit projects: pull, rebuild, push, pull, inside BeginUpdate and
    // DisableEvents on the bid model (both closed on every path), then the
    // file saved. The project pricing file must exist (assertion, kLineOfNoProjectPricingFile);
    // no data manager or no bid model raises Exception. After an error
    // nothing is saved; changes made to the bid model stay in memory.
    static void RefreshBidSummary(const IPtr<IEXORegistry>& registry);
};

// ---------------------------------------------------------------------------
// The bid edit synchronizer: the bid information ("BidInfo"), the bidder
// information ("BidderInfo", a property table) and the additional bid
// information ("BidAddiInfo", "BidAddiInfoOption") between the bid project and
// its pricing file. Every operation takes the bid model first. Tables are
// those of the first database of each model; one that lacks a first database
// fails the assertion of VORNProjectDQETables::GetTableByName.
//
// A table absent from either model makes an operation do nothing, as for
// "BidInfo" and "BidAddiInfoOption": there is nothing to copy, or nowhere to.
// A table that is there but lacks the record an operation must read or write
// is damaged: the operation raises Exception naming the table and the model,
// before it changes anything. The one exception is the push of the
// additional information with the generated rows on: a bid model without
// "BidInfo" cannot give them, and raises likewise.

class TVORNBidEditSynchronizer {
public:
    TVORNBidEditSynchronizer() = delete;

    // The pricing model's "BidAddiInfo" rows whose DataType is not 1 replace
    // the bid model's rows.
    static void PullBidAddiInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit);
    // The values of the "BidderInfo" properties both have, pricing model to
    // bid model. Raises EIntfCastError for a "BidderInfo" that is not a
    // property table.
    static void PullBidderInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit);
    // The values of the fields both first "BidInfo" records have, pricing
    // model to bid model.
    static void PullBidInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit);
    // Replaces the pricing model's "BidAddiInfo" rows. With the bid model's
    // Option "BidAddiInfoContainBidInfo" on (or absent): first two generated
    // rows (DataType 1) with the project's code and name, the pricing model's
    // Option NormPriceID set from "BidInfo" when that has one, then the bid
    // model's rows. Off: the bid model's rows, and "BidAddiInfoOption"
    // replaced when both models have it.
    static void PushBidAddiInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit);
    // The mirror images of the pulls above, bid model to pricing model.
    static void PushBidderInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit);
    static void PushBidInfo(const IPtr<IDQEModel>& bid, const IPtr<IDQEModel>& unit);
};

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
    // failure (kLineOfNoDestinationTable) that stops the run; so is a dangling
    // reference in a required field (kLineOfDanglingRequiredReference). A cache
    // without "BDSToRQPContents" raises Exception after the translations:
    // such a cache is damaged, and a unit project quietly left empty would
    // pass for an imported one.
    static bool Synchronize(const IPtr<IEXORegistry>& registry, const IPtr<IDQEModel>& unitModel,
                            const IPtr<IDQEModel>& cacheModel);

    // --- cost-base translation in the cache, before the copy. Each makes its
    // own parser over bidModel and does nothing when either model is nil.

    // "Summary": "BDSBaseAmount" into "BaseAmount". REQUIRES the table in the
    // cache's first database (assertion, kLineOfNoSummaryTable); its fields are taken as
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
// The sub-project synchronizer: a unit project's pricing file names its
// project in the Content of record 1002 of its "ProjectInfo".

class TVORNSubProjectSynchronizer {
public:
    TVORNSubProjectSynchronizer() = delete;

    // Stores name, as it is, as the unit project's name. A model without a
    // "ProjectInfo" table or without its record 1002 is left unchanged.
    // REQUIRES: a first database (the assertion of GetTableByName).
    static void SetProjectName(const IPtr<IDQEModel>& unit, const std::string& name);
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
    // REQUIRES: registry and model assigned (assertion, kLineOfNoModelOrRegistry). Raises
    // Exception for a model whose first database has no "Option" table.
    TVORNSubProjectImportProcessor(IPtr<IEXORegistry> registry, IPtr<IDQEModel> model);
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
