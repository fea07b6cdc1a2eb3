// A record of the reference engine: one value per field, stored compactly
// (one TDQEVariant each); formulas and nested tables live in a side block that
// only records with such fields allocate. Field objects are made on demand.
//
// A record is detached (from NewRecord: knows its table, is not in it),
// attached (in the table, which owns it) or dead (deleted, its table cleared
// or gone). A detached record holds a reference to its table so that the table
// outlives it; an attached one only a raw back-link that the table cuts when
// the record leaves it. Every call on a dead record raises EDQEError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/DQE.h"
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe {

class TTableImpl;
class TTableDefImpl;
class TFieldDefImpl;

class TRecordImpl final : public Implements<IDQERecord> {
public:
    // A detached record of `table` with every value null. `holdTable` false is
    // for a record made while its table is being constructed (nobody holds the
    // table yet) and attached at once.
    explicit TRecordImpl(TTableImpl* table, bool holdTable = true);
    ~TRecordImpl() override;

    // IDQERecord
    int32_t VORN_STDCALL ID() override;
    int32_t VORN_STDCALL Index() override;
    IPtr<IDQETable> VORN_STDCALL Table() override;
    void VORN_STDCALL Delete() override;
    void VORN_STDCALL Assign(const IPtr<IDQERecord>& source) override;
    int32_t VORN_STDCALL FieldCount() override;
    IPtr<IDQEField> VORN_STDCALL Fields(int32_t index) override;
    IPtr<IDQEField> VORN_STDCALL FindField(const std::string& name) override;
    IPtr<IDQEField> VORN_STDCALL FieldByName(const std::string& name) override;
    TDQEVariant VORN_STDCALL GetValue(const std::string& name) override;
    void VORN_STDCALL SetValue(const std::string& name, const TDQEVariant& value) override;
    std::string VORN_STDCALL GetAsString(const std::string& name) override;
    void VORN_STDCALL SetAsString(const std::string& name, const std::string& value) override;
    int32_t VORN_STDCALL GetAsInteger(const std::string& name) override;
    void VORN_STDCALL SetAsInteger(const std::string& name, int32_t value) override;
    double VORN_STDCALL GetAsFloat(const std::string& name) override;
    void VORN_STDCALL SetAsFloat(const std::string& name, double value) override;
    bool VORN_STDCALL GetAsBoolean(const std::string& name) override;
    void VORN_STDCALL SetAsBoolean(const std::string& name, bool value) override;
    std::string VORN_STDCALL GetExpression(const std::string& name) override;
    void VORN_STDCALL SetExpression(const std::string& name, const std::string& text) override;
    bool VORN_STDCALL IsNull(const std::string& name) override;
    void VORN_STDCALL SetIsNull(const std::string& name, bool isNull) override;
    IPtr<IDQERecord> VORN_STDCALL GetLinkedRecord(const std::string& name) override;
    IPtr<IDQETable> VORN_STDCALL DetailTable(const std::string& name) override;
    int32_t VORN_STDCALL GetTag() override;
    void VORN_STDCALL SetTag(int32_t tag) override;

    // Access by field position, shared with field objects and property
    // tables. Each checks that the record is alive; REQUIRES a valid index.
    TFieldDefImpl& FieldDefAt(int32_t index);
    TDQEVariant ValueAt(int32_t index);
    void SetValueAt(int32_t index, const TDQEVariant& value);
    std::string ExpressionAt(int32_t index);
    void SetExpressionAt(int32_t index, const std::string& text);
    bool IsNullAt(int32_t index);
    void SetIsNullAt(int32_t index, bool isNull);
    IPtr<IDQERecord> LinkedRecordAt(int32_t index);
    IPtr<IDQETable> DetailTableAt(int32_t index);
    // Position of a field by name: -1 (FindField) or EDQEError (FieldByName).
    int32_t FindIndex(const std::string& name);
    int32_t IndexByName(const std::string& name);

    // Engine internals (no liveness check; callers hold a live record).
    bool IsAlive() const { return state_ == State::Detached || state_ == State::Attached; }
    bool IsAttached() const { return state_ == State::Attached; }
    // Raises EDQEError unless the record and its table are alive.
    void CheckAlive() const {
        if (!IsAlive()) RaiseDead();
        table_->CheckAlive();
    }
    TTableImpl* table() const { return table_; }
    // The stored value of a plain field (not computed, not converted).
    const TDQEVariant& Stored(int32_t index) const { return values_[size_t(index)]; }
    bool KeyIsNull() const;
    int32_t KeyValue() const;
    int32_t tag() const { return tag_; }
    // Copies every value, formula and nested table of `source` (a record of a
    // table with the same definition shape: same-named fields), the key
    // included; `this` must be detached.
    void CopyFrom(TRecordImpl& source, const std::vector<std::pair<int32_t, int32_t>>& fieldMap);

private:
    friend class TTableImpl;
    enum class State : uint8_t { Detached, Attached, Deleted, Orphaned };
    struct Extras;

    [[noreturn]] void RaiseDead() const;
    TTableDefImpl& def() const { return table_->def(); }
    Extras& extras();
    const CompiledExpr* FormulaAt(int32_t index) const;
    TDQEVariant Computed(int32_t index);
    void StoreKey(const TDQEVariant& value);
    void Store(int32_t index, TDQEVariant value);
    void Changed(int32_t index);
    [[noreturn]] void RaiseReadOnly(int32_t index);
    // Called by the table.
    void Attach(int32_t position);
    // The record leaves its table for good; `deleted` tells a deletion from
    // the loss of the table. Nested tables die with it.
    void Kill(bool deleted);

    TTableImpl* table_;
    IPtr<IDQETable> detachedTableRef_;
    std::vector<TDQEVariant> values_;
    std::unique_ptr<Extras> extras_;
    int32_t index_ = -1;
    int32_t tag_ = 0;
    State state_ = State::Detached;
    bool marked_ = false;  // scratch flag for bulk deletion
};

}  // namespace vorn::dqe
