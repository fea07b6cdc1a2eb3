// The reference platform's norm-database and bill-item database collections
// (host/rqp4/RQP4ImportFacilities.h). Their content comes from model files, or
// models made in code, added to the collection:
//
//   norm database       first database: property table "NormDBInfo" (ID,
//                       Name, Region) plus whatever norm tables it carries
//   bill-item database  first database: property table "BQDBInfo" (ID, Name)
//                       and the table "BQItem" of standard items (Code, ...)
//
// A host installs the collections under rqp4::kNormDBsID and rqp4::kBQDBsID
// (InstallImportFacilities); GetNormDBs / GetBQDBs then find them. Every call
// a caller makes on a collection or entry is logged as a service call (subject
// "<collection ID>.<operation>") when the collection has an event log.
// docs/import-facilities.md describes the formats and the operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/core/InterfaceCore.h"
#include "host/dqe/DQE.h"
#include "host/rqp4/RQP4ImportFacilities.h"
#include "platform/framework/ReferenceFramework.h"
#include "platform/hostbase/EventLog.h"
#include "platform/hostbase/ReferenceService.h"

namespace vorn::platform {

// Raises Exception: "<Kind> index <index> out of range (<count> entries)".
VORN_API void CheckCollectionIndex(int32_t index, std::size_t count, const std::string& kind);
// Raises Exception: the <kind> <source> has the ID <id> of another <kind>.
[[noreturn]] VORN_API void RaiseDuplicateID(const std::string& kind, const std::string& sourceName, int32_t id);

// What the two collections share: their entries in the order added, each ID
// once, and every call logged. `kind` names an entry in messages ("norm
// database").
template <class ICollection, class IEntry, class TEntry>
class TReferenceDBCollection : public Implements<ICollection>, public TReferenceService {
public:
    int32_t VORN_STDCALL Count() override {
        Called("Count");
        return int32_t(entries_.size());
    }
    // Raises Exception for an index out of range.
    IPtr<IEntry> VORN_STDCALL Items(int32_t index) override {
        Called("Items", {std::to_string(index)});
        CheckCollectionIndex(index, entries_.size(), kind_);
        return entries_[std::size_t(index)];
    }
    IPtr<IEntry> VORN_STDCALL FindByID(int32_t id) override {
        Called("FindByID", {std::to_string(id)});
        return Entry(id);
    }
    // The entry of that ID; nil when none.
    IPtr<TEntry> Entry(int32_t id) const {
        for (const auto& e : entries_)
            if (e->GetID() == id) return e;
        return nullptr;
    }

protected:
    TReferenceDBCollection(const char* id, std::string kind, std::shared_ptr<TEventLog> log)
        : TReferenceService(id, log), log_(std::move(log)), kind_(std::move(kind)) {}
    // Appends the entry; raises Exception naming `sourceName` when its ID is taken.
    IPtr<TEntry> AddUnique(IPtr<TEntry> entry, const std::string& sourceName) {
        if (Entry(entry->GetID())) RaiseDuplicateID(kind_, sourceName, entry->GetID());
        entries_.push_back(entry);
        return entry;
    }

    std::shared_ptr<TEventLog> log_;

private:
    std::string kind_;
    std::vector<IPtr<TEntry>> entries_;
};

class VORN_API TReferenceNormDBInfo : public Implements<INormDBInfo> {
public:
    TReferenceNormDBInfo(int32_t id, std::string name, std::string region)
        : id_(id), name_(std::move(name)), region_(std::move(region)) {}
    int32_t VORN_STDCALL GetID() override { return id_; }
    std::string VORN_STDCALL GetName() override { return name_; }
    std::string VORN_STDCALL GetRegion() override { return region_; }

private:
    int32_t id_;
    std::string name_;
    std::string region_;
};

class TReferenceNormDBs;

class VORN_API TReferenceNormDBEntry : public Implements<INormDBEntry> {
public:
    // Reads the identity from the content's "NormDBInfo"; raises Exception
    // naming `sourceName` when the content has none.
    TReferenceNormDBEntry(IPtr<IDQEModel> content, const std::string& sourceName,
                          std::shared_ptr<TEventLog> log);

    int32_t VORN_STDCALL GetID() override;
    IPtr<INormDBInfo> VORN_STDCALL GetInfo() override;
    // Only -1, -1 is installed here: one version per entry, default options.
    IPtr<INormDB> VORN_STDCALL Open(int32_t version, int32_t options) override;

    const IPtr<IDQEModel>& Content() const { return content_; }
    // How many opened databases of this entry are still held.
    int32_t OpenCount() const { return *openCount_; }
    // How many times it was opened in all.
    int32_t TimesOpened() const { return timesOpened_; }

private:
    IPtr<IDQEModel> content_;
    IPtr<TReferenceNormDBInfo> info_;
    std::shared_ptr<TEventLog> log_;
    std::shared_ptr<int32_t> openCount_ = std::make_shared<int32_t>(0);
    int32_t timesOpened_ = 0;
};

class VORN_API TReferenceNormDBs
    : public TReferenceDBCollection<INormDBs, INormDBEntry, TReferenceNormDBEntry> {
public:
    explicit TReferenceNormDBs(std::shared_ptr<TEventLog> log = nullptr);

    // Adds the database `content` describes. Raises Exception for content
    // without "NormDBInfo" or with an ID the collection already has.
    IPtr<TReferenceNormDBEntry> Add(IPtr<IDQEModel> content, const std::string& sourceName = {});
    // The same from a model file (raises EDQEFileError for a file it cannot read).
    IPtr<TReferenceNormDBEntry> AddFile(const std::string& fileName);
};

// A bill-item database; its items are indexed by code when it is made, so the
// content is taken as fixed from then on.
class VORN_API TReferenceBQDB : public Implements<IBQDB> {
public:
    // Raises Exception naming `sourceName` for content without "BQDBInfo" or
    // "BQItem" (with a "Code" field).
    TReferenceBQDB(IPtr<IDQEModel> content, const std::string& sourceName);

    int32_t VORN_STDCALL GetID() override { return id_; }
    std::string VORN_STDCALL GetName() override { return name_; }
    IPtr<IDQERecord> VORN_STDCALL FindItem(const std::string& code) override;

    const IPtr<IDQEModel>& Content() const { return content_; }

private:
    IPtr<IDQEModel> content_;
    IPtr<IDQETable> items_;
    int32_t id_ = 0;
    std::string name_;
    std::unordered_map<std::string, int32_t> idByCode_;  // first item of each code
};

class VORN_API TReferenceBQDBEntry : public Implements<IBQDBEntry> {
public:
    TReferenceBQDBEntry(IPtr<TReferenceBQDB> bqdb, std::shared_ptr<TEventLog> log)
        : bqdb_(std::move(bqdb)), log_(std::move(log)) {}

    int32_t VORN_STDCALL GetID() override { return bqdb_->GetID(); }
    std::string VORN_STDCALL GetName() override { return bqdb_->GetName(); }
    IPtr<IBQDB> VORN_STDCALL GetBQDB() override;

    const IPtr<TReferenceBQDB>& BQDB() const { return bqdb_; }

private:
    IPtr<TReferenceBQDB> bqdb_;
    std::shared_ptr<TEventLog> log_;
};

class VORN_API TReferenceBQDBs : public TReferenceDBCollection<IBQDBs, IBQDBEntry, TReferenceBQDBEntry> {
public:
    explicit TReferenceBQDBs(std::shared_ptr<TEventLog> log = nullptr);

    // Adds the database `content` describes; raises Exception as
    // TReferenceBQDB does, or for an ID the collection already has.
    IPtr<TReferenceBQDBEntry> Add(IPtr<IDQEModel> content, const std::string& sourceName = {});
    IPtr<TReferenceBQDBEntry> AddFile(const std::string& fileName);
};

// Registers the collections as existing instances under rqp4::kNormDBsID and
// rqp4::kBQDBsID (replacing what those IDs held); a nil collection leaves its
// ID without an instance.
VORN_API void InstallImportFacilities(TReferenceInstanceManager& instances,
                                      const IPtr<TReferenceNormDBs>& normDBs,
                                      const IPtr<TReferenceBQDBs>& bqdbs);

}  // namespace vorn::platform
