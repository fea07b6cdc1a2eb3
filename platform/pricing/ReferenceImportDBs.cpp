// The norm-database and bill-item database collections and their entries.
#include <algorithm>
#include <cctype>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/exo/EXOFramework.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/pricing/ReferenceImport.h"

namespace vorn {

namespace rqp4 {

// Resolves to whatever is registered under kNormDBsID in the registry; InstallImportFacilities at
// the end registers a norm-database collection there.
IPtr<IInterface> GetNormDBs(const IPtr<IEXORegistry>& registry) {
    return EXOFramework::CreateFirstInstance(registry, kNormDBsID, false);
}

IPtr<IInterface> GetBQDBs(const IPtr<IEXORegistry>& registry) {
    return EXOFramework::CreateFirstInstance(registry, kBQDBsID, false);
}

}  // namespace rqp4

namespace platform {

namespace {

constexpr const char* kNormDBInfoTable = "NormDBInfo";
constexpr const char* kBQDBInfoTable = "BQDBInfo";
constexpr const char* kBQItemTable = "BQItem";
using rqp4::kCodeField;
// A bill-item code's nationally listed part; the rest numbers the project's items.
constexpr size_t kListedCodeLength = 9;

std::string Described(const std::string& sourceName) {
    return sourceName.empty() ? std::string("model") : text::Quoted(sourceName);
}

// Only database 0 is searched, so a table of that name in a later database is not found. A null
// model or a model without a first database gives nullptr, which InfoTable and the TReferenceBQDB
// constructor turn into an exception.
IPtr<IDQETable> FirstDatabaseTable(const IPtr<IDQEModel>& content, const char* name) {
    if (!content) return nullptr;
    IPtr<IDQEDatabase> db = content->GetDatabase(0);
    return db ? db->Tables()->FindTable(name) : nullptr;
}

// The identity table of a database file, as a property table.
IPtr<IDQEPropTable> InfoTable(const IPtr<IDQEModel>& content, const char* name,
                              const std::string& sourceName, const char* what) {
    // A table that exists under the name but does not offer IDQEPropTable is refused in the same
    // way as a missing one, so callers can use the result without a null check.
    IPtr<IDQEPropTable> info = Supports<IDQEPropTable>(FirstDatabaseTable(content, name));
    if (!info)
        throw Exception("The " + std::string(what) + " " + Described(sourceName) +
                        " has no property table " + text::Quoted(name) + " in its first database");
    return info;
}

// An absent field reads as empty text. Name and Region go through here and are therefore optional,
// while the ID is read without this check.
std::string OptionalText(const IPtr<IDQEPropTable>& info, const char* field) {
    return info->FindField(field) ? info->GetAsString(field) : std::string();
}

void Log(const std::shared_ptr<TEventLog>& log, const std::string& subject,
         std::vector<std::string> args) {
    // A null log is allowed and simply records nothing.
    if (log) log->Add(THostEventKind::ServiceCalled, subject, std::move(args));
}


// An opened norm database; the entry counts it while it is held.
class TReferenceNormDB final : public Implements<INormDB> {
public:
    TReferenceNormDB(IPtr<IDQEModel> content, IPtr<INormDBInfo> info, std::shared_ptr<int32_t> openCount)
        : content_(std::move(content)), info_(std::move(info)), openCount_(std::move(openCount)) {
        // The counter is shared with the entry that opened this database, not owned by either, so
        // a handle that outlives its entry still has a valid counter to decrement in the
        // destructor.
        ++*openCount_;
    }
    ~TReferenceNormDB() override { --*openCount_; }

    int32_t VORN_STDCALL GetID() override { return info_->GetID(); }
    IPtr<INormDBInfo> VORN_STDCALL GetInfo() override { return info_; }
    IPtr<IDQEModel> VORN_STDCALL GetModel() override { return content_; }

private:
    IPtr<IDQEModel> content_;
    IPtr<INormDBInfo> info_;
    std::shared_ptr<int32_t> openCount_;
};

}  // namespace

// Returns quietly for a valid index and throws otherwise. With a count of 3, indexes 0 to 2 pass,
// while 3 gives "Norm database index 3 out of range (3 entries)"; with a count of 0 every index
// throws. The sign is tested before the cast to an unsigned type.
void CheckCollectionIndex(int32_t index, std::size_t count, const std::string& kind) {
    if (index >= 0 && std::size_t(index) < count) return;
    std::string what = kind;
    // toupper is defined only for unsigned char values and EOF, so a plain char that may be
    // negative has to be cast first.
    if (!what.empty()) what[0] = char(std::toupper(static_cast<unsigned char>(what[0])));
    throw Exception(what + " index " + std::to_string(index) + " out of range (" + std::to_string(count) +
                    " entries)");
}

void RaiseDuplicateID(const std::string& kind, const std::string& sourceName, int32_t id) {
    throw Exception("The " + kind + " " + Described(sourceName) + " has the ID " + std::to_string(id) +
                    " of another " + kind);
}

// ---------------------------------------------------------------------------
// Norm databases

TReferenceNormDBEntry::TReferenceNormDBEntry(IPtr<IDQEModel> content, const std::string& sourceName,
                                             std::shared_ptr<TEventLog> log)
    : content_(std::move(content)), log_(std::move(log)) {
    // Checked in the constructor, so content without the identity table throws here and no entry
    // comes into being.
    IPtr<IDQEPropTable> info = InfoTable(content_, kNormDBInfoTable, sourceName, "norm database");
    info_ = MakeObject<TReferenceNormDBInfo>(info->GetAsInteger("ID"), OptionalText(info, "Name"),
                                             OptionalText(info, "Region"));
}

int32_t TReferenceNormDBEntry::GetID() { return info_->GetID(); }

IPtr<INormDBInfo> TReferenceNormDBEntry::GetInfo() { return info_; }

IPtr<INormDB> TReferenceNormDBEntry::Open(int32_t version, int32_t options) {
    // Logged before the arguments are checked, so a refused call leaves an event too.
    Log(log_, std::string(rqp4::kNormDBsID) + ".Open",
        {std::to_string(GetID()), std::to_string(version), std::to_string(options)});
    if (version != -1 || options != -1)
        throw EDQEError("Norm database " + std::to_string(GetID()) + ": version " +
                        std::to_string(version) + " with options " + std::to_string(options) +
                        " is not installed (only -1, -1: the current version)");
    // Counts accepted calls only and is not lowered when a database is released, unlike
    // openCount_, which follows the handles still held.
    ++timesOpened_;
    // Each call makes a new handle over the same model and info: two handles held at once give an
    // open count of 2 but share one content.
    return MakeObject<TReferenceNormDB>(content_, info_, openCount_);
}

TReferenceNormDBs::TReferenceNormDBs(std::shared_ptr<TEventLog> log)
    : TReferenceDBCollection(rqp4::kNormDBsID, "norm database", std::move(log)) {}

IPtr<TReferenceNormDBEntry> TReferenceNormDBs::Add(IPtr<IDQEModel> content, const std::string& sourceName) {
    // The entry reads its identity table before AddUnique sees it, so unusable content is refused
    // before the collection is touched.
    return AddUnique(MakeObject<TReferenceNormDBEntry>(std::move(content), sourceName, log_), sourceName);
}

IPtr<TReferenceNormDBEntry> TReferenceNormDBs::AddFile(const std::string& fileName) {
    // The file name doubles as the source name, so error messages quote the file.
    return Add(rqp4::LoadDQEModel(fileName, false, false), fileName);
}

// ---------------------------------------------------------------------------
// Bill-item databases

TReferenceBQDB::TReferenceBQDB(IPtr<IDQEModel> content, const std::string& sourceName)
    : content_(std::move(content)) {
    IPtr<IDQEPropTable> info = InfoTable(content_, kBQDBInfoTable, sourceName, "bill-item database");
    id_ = info->GetAsInteger("ID");
    name_ = OptionalText(info, "Name");
    items_ = FirstDatabaseTable(content_, kBQItemTable);
    // The null test must come first, since the field lookup goes through items_. Both failures
    // share one message.
    if (!items_ || items_->TableDef()->FieldDefs()->IndexOf(kCodeField) < 0)
        throw Exception("The bill-item database " + Described(sourceName) +
                        " has no table \"BQItem\" with a field \"Code\" in its first database");
    const int32_t count = items_->RecordCount();
    // The code index is built once, here; records added to the table later are not found by
    // FindItem. emplace leaves an existing key alone, so the first record with a repeated code
    // wins.
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> item = items_->Records(i);
        idByCode_.emplace(item->GetAsString(kCodeField), item->ID());
    }
}

// Tries the whole code first, then its first nine bytes. "010101001002" is looked up as it stands
// and, failing that, as "010101001". A code of nine bytes or fewer gets no second try, and an
// empty one gives nullptr even if a record has an empty code.
IPtr<IDQERecord> TReferenceBQDB::FindItem(const std::string& code) {
    if (code.empty()) return nullptr;
    auto it = idByCode_.find(code);
    if (it == idByCode_.end() && code.size() > kListedCodeLength)
        it = idByCode_.find(code.substr(0, kListedCodeLength));
    if (it == idByCode_.end()) return nullptr;
    // The index holds record IDs, not records, so the record itself is fetched from the table at
    // each lookup.
    return items_->FindRecordByID(it->second);
}

IPtr<IBQDB> TReferenceBQDBEntry::GetBQDB() {
    Log(log_, std::string(rqp4::kBQDBsID) + ".GetBQDB", {std::to_string(GetID())});
    // Hands out the one database object made when the entry was added, where a norm-database entry
    // makes a new handle for each Open.
    return bqdb_;
}

TReferenceBQDBs::TReferenceBQDBs(std::shared_ptr<TEventLog> log)
    : TReferenceDBCollection(rqp4::kBQDBsID, "bill-item database", std::move(log)) {}

IPtr<TReferenceBQDBEntry> TReferenceBQDBs::Add(IPtr<IDQEModel> content, const std::string& sourceName) {
    // Built before the entry that wraps it, so missing tables or fields throw before anything is
    // added.
    auto bqdb = MakeObject<TReferenceBQDB>(std::move(content), sourceName);
    return AddUnique(MakeObject<TReferenceBQDBEntry>(bqdb, log_), sourceName);
}

IPtr<TReferenceBQDBEntry> TReferenceBQDBs::AddFile(const std::string& fileName) {
    return Add(rqp4::LoadDQEModel(fileName, false, false), fileName);
}

// ---------------------------------------------------------------------------

void InstallImportFacilities(TReferenceInstanceManager& instances,
                             const IPtr<TReferenceNormDBs>& normDBs,
                             const IPtr<TReferenceBQDBs>& bqdbs) {
    // Both IDs are cleared before either argument is looked at, so a repeated call replaces the
    // earlier collections, and a null argument leaves its ID unregistered here.
    instances.Unregister(rqp4::kNormDBsID);
    instances.Unregister(rqp4::kBQDBsID);
    if (normDBs) instances.RegisterInstance(rqp4::kNormDBsID, IPtr<IInterface>(normDBs->BasicInterface()));
    if (bqdbs) instances.RegisterInstance(rqp4::kBQDBsID, IPtr<IInterface>(bqdbs->BasicInterface()));
}

}  // namespace platform

}  // namespace vorn
