// The pricing package's import facilities: the norm-database and bill-item
// database collections of the installation, and the operations that complete
// an imported unit project from them: bill items from a bill-item database,
// rate details from gross-rate templates, rate-detail text parsed into rows.
//
// The collections are reached from the registry (GetNormDBs, GetBQDBs) and
// cast to INormDBs / IBQDBs by the caller. What the operations do in detail,
// and the tables and fields they read, are described in
// docs/import-facilities.md.
//
// Implemented by the pricing stand-ins, platform/pricing (ReferenceImport*).
#pragma once

#include <cstdint>
#include <string>

#include "host/core/InterfaceCore.h"
#include "host/core/RuntimeApi.h"
#include "host/dqe/DQE.h"
#include "host/exo/EXOFramework.h"
#include "host/rqp4/RQP4PricingModel.h"

namespace vorn {

// The estimate type of a project (its Option value "EstiType"); one byte.
// 2 is the bill-of-quantities style whose trade summaries carry rate details.
using TEstiType = uint8_t;

// What a norm-database entry says about its database.
struct INormDBInfo : IInterface {
    VORN_INTERFACE_ID("{4081E655-B086-4909-90EF-77816D227DB8}");
    virtual int32_t VORN_STDCALL GetID() = 0;
    virtual std::string VORN_STDCALL GetName() = 0;
    // The region the norms are published for (GBK), such as "湖北".
    virtual std::string VORN_STDCALL GetRegion() = 0;
};

// An opened norm database. It stays open as long as a reference is held.
struct INormDB : IInterface {
    VORN_INTERFACE_ID("{A7A7FD24-B1BF-4B79-B045-7FF2C351C29A}");
    virtual int32_t VORN_STDCALL GetID() = 0;
    virtual IPtr<INormDBInfo> VORN_STDCALL GetInfo() = 0;
    // The database's content (its norm items, ...); read-only by convention.
    virtual IPtr<IDQEModel> VORN_STDCALL GetModel() = 0;
};

// One norm database of the installation, not yet opened.
struct INormDBEntry : IInterface {
    VORN_INTERFACE_ID("{1E44C6DB-16A7-479B-81A0-437A6DA70A9E}");
    virtual int32_t VORN_STDCALL GetID() = 0;
    // Never nil.
    virtual IPtr<INormDBInfo> VORN_STDCALL GetInfo() = 0;
    // Opens the database. `version` and `options` -1 open the version the
    // entry describes with the default options; an installation that lacks
    // the asked version raises EDQEError.
    virtual IPtr<INormDB> VORN_STDCALL Open(int32_t version, int32_t options) = 0;
};

struct INormDBs : IInterface {
    VORN_INTERFACE_ID("{A0EFEF0C-8054-43DE-8B0C-979E0095292A}");
    virtual int32_t VORN_STDCALL Count() = 0;
    // Raises Exception when index is out of range.
    virtual IPtr<INormDBEntry> VORN_STDCALL Items(int32_t index) = 0;
    // nil when no entry has that ID.
    virtual IPtr<INormDBEntry> VORN_STDCALL FindByID(int32_t id) = 0;
};

// A bill-item database: the standard bill items by code.
struct IBQDB : IInterface {
    VORN_INTERFACE_ID("{87A1F5C7-F6F3-4A3F-9538-5D7901DE4171}");
    virtual int32_t VORN_STDCALL GetID() = 0;
    virtual std::string VORN_STDCALL GetName() = 0;
    // The standard item for a bill-item code: the item of exactly that code,
    // else the item of its first nine characters (the nationally listed part
    // of a twelve-digit code; the last three number the project's own items).
    // nil when neither exists.
    virtual IPtr<IDQERecord> VORN_STDCALL FindItem(const std::string& code) = 0;
};

struct IBQDBEntry : IInterface {
    VORN_INTERFACE_ID("{711DDB6E-5333-4A49-9B5C-16776BBFB8E0}");
    virtual int32_t VORN_STDCALL GetID() = 0;
    virtual std::string VORN_STDCALL GetName() = 0;
    // Never nil.
    virtual IPtr<IBQDB> VORN_STDCALL GetBQDB() = 0;
};

struct IBQDBs : IInterface {
    VORN_INTERFACE_ID("{40C44BA3-1984-4E31-9BD6-109667395E68}");
    virtual int32_t VORN_STDCALL Count() = 0;
    // Raises Exception when index is out of range.
    virtual IPtr<IBQDBEntry> VORN_STDCALL Items(int32_t index) = 0;
    // nil when no entry has that ID.
    virtual IPtr<IBQDBEntry> VORN_STDCALL FindByID(int32_t id) = 0;
};

namespace rqp4 {

// The extension IDs the collections are registered under.
inline constexpr const char* kNormDBsID = "RQP4.Global.NormDBs";
inline constexpr const char* kBQDBsID = "RQP4.Global.BQDBs";


// The installation's norm-database collection (cast it to INormDBs); nil when
// the registry is nil or has no collection.
VORN_API IPtr<IInterface> GetNormDBs(const IPtr<IEXORegistry>& registry);
// The bill-item database collection (cast it to IBQDBs); nil likewise.
VORN_API IPtr<IInterface> GetBQDBs(const IPtr<IEXORegistry>& registry);

// Completes the bill items ("FBFX:BQItem" of the model's first database) from
// the bill-item database: each item takes, from the database's item for its
// code, the values of the fields it holds null or empty. Items without a
// match, and fields that already hold a value, stay as they are.
class VORN_API TRQP4BQSycnFromDB {
public:
    static void Execute(const IPtr<IBQDB>& bqdb, const IPtr<IDQEModel>& model);
};

// The gross-rate template a bill, norm or measure item is priced with: the
// record's own "GrossRateTempletID" when it has that field (0 when null:
// priced without a template); otherwise the project's template for the
// estimate type, that is the first "GrossRateTemplet" record of the record's
// model whose "EstiType" equals estiType; 0 when there is none.
VORN_API int32_t GetGrossRateTempletID(const IPtr<IDQERecord>& record, TEstiType estiType);

class VORN_API TRQP4RateDetailSynchronizer {
public:
    // Replaces the rows of each view's table with the rate details of the
    // template `templetID` of the model's "GrossRateTemplet" table: one row
    // per template item that applies to estiType. A template ID of 0 or one
    // the model lacks leaves the views as they are.
    static void RateTemplateToNestedViews(int32_t templetID, const IPtr<IDQEModel>& model,
                                          const TDQEViewDynArray& views, TEstiType estiType);
};

class VORN_API TRQP4RateDetailStringParser {
public:
    // For each record of the table that has a text "RateDetailString" and a
    // detail "RateDetail": the text "[Code:]Name=Rate;..." becomes the rows
    // of the detail table (replacing them). An empty text leaves the record
    // alone; text that cannot be read raises EConvertError naming the record
    // and the byte offset, before anything of that record is changed.
    static void Execute(const IPtr<IDQETable>& table);
};

}  // namespace rqp4

}  // namespace vorn
