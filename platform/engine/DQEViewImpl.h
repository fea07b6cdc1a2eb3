// Views of a table: a live view (a filter re-evaluated whenever the table has
// changed since it was last read) and a fixed selection (the records that
// satisfied a condition when it was made; records deleted since leave it).
// Both keep their table alive and raise EDQEError once it is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/dqe/DQE.h"
#include "platform/engine/DQEExpr.h"

namespace vorn::dqe {

class TTableImpl;
class TTableDefImpl;
class TRecordImpl;

// Names of a condition resolve to the record's fields.
class RecordContext final : public EvalContext {
public:
    explicit RecordContext(TRecordImpl& record) : record_(record) {}
    TDQEVariant Lookup(std::string_view name) const override;

private:
    TRecordImpl& record_;
};

// Compiles a filter or selection condition over the fields of `def`; an
// unknown field raises EDQEExprError at its position. Empty text: no condition.
std::optional<CompiledExpr> CompileCondition(const std::string& text, TTableDefImpl& def);

// Raises EDQEExprError for the first name of `names` that `def` lacks, at its
// position in `text`.
void CheckFieldNames(const std::vector<std::string>& names, TTableDefImpl& def,
                     const std::string& text);
void CheckFieldNames(const NameList& names, TTableDefImpl& def, const std::string& text);

// Byte offset of the first name token equal to `name` (without regard to
// case) in `text`, or 0.
int32_t PositionOfName(const std::string& text, const std::string& name);

class TLiveViewImpl final : public Implements<IDQEView> {
public:
    TLiveViewImpl(TTableImpl* table, std::optional<CompiledExpr> filter);

    int32_t VORN_STDCALL RecordCount() override;
    IPtr<IDQERecord> VORN_STDCALL Records(int32_t index) override;
    IPtr<IDQETable> VORN_STDCALL ViewTable() override;

private:
    void Refresh();

    IPtr<IDQETable> tableRef_;
    TTableImpl* table_;
    std::optional<CompiledExpr> filter_;
    // Valid while the table's change count equals seen_; the records are the
    // table's, so none can have gone while nothing changed.
    std::vector<TRecordImpl*> records_;
    uint64_t seen_ = 0;
    bool valid_ = false;
};

class TSelectionImpl final : public Implements<IDQEView> {
public:
    TSelectionImpl(TTableImpl* table, std::vector<IPtr<TRecordImpl>> records);

    int32_t VORN_STDCALL RecordCount() override;
    IPtr<IDQERecord> VORN_STDCALL Records(int32_t index) override;
    IPtr<IDQETable> VORN_STDCALL ViewTable() override;

private:
    void Prune();

    IPtr<IDQETable> tableRef_;
    TTableImpl* table_;
    std::vector<IPtr<TRecordImpl>> records_;
    uint64_t seen_;
};

}  // namespace vorn::dqe
