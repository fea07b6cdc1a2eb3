/*
 * Compiles conditions over a table's records and serves two kinds of view on that table. A
 * condition is parsed and its names are checked against the table definition before a record is
 * tested; testing then resolves each name through RecordContext to the record's value. The live
 * view refills its list by running the filter over the whole table, while the selection only drops
 * records from a list it was given. Both do so when the table's change count differs from the one
 * they last saw, and each count or indexed read makes that check first.
 */
#include "platform/engine/DQEViewImpl.h"

#include <algorithm>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEExprTokens.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe {

namespace {

[[noreturn]] void RaiseIndex(int32_t index, int32_t count) {
    throw EDQEError("record index " + std::to_string(index) + " out of range (the view has " +
                    std::to_string(count) + " records)");
}

}  // namespace

TDQEVariant RecordContext::Lookup(std::string_view name) const {
    return record_.ValueAt(record_.IndexByName(name));
}

int32_t PositionOfName(const std::string& text, const std::string& name) {
    for (const Token& t : Tokenize(text))
        if (t.kind == Token::Kind::Name && text::SameText(t.text, name)) return t.pos;
    return 0;
}

namespace {
template <class Names>
void CheckEachFieldName(const Names& names, TTableDefImpl& def, const std::string& text) {
    for (const auto& name : names)
        if (def.Find(name) < 0)
            throw EDQEExprError("unknown field " + text::Quoted(name) + " in table " +
                                    text::Quoted(def.name()),
                                PositionOfName(text, std::string(name)));
}
}  // namespace

void CheckFieldNames(const std::vector<std::string>& names, TTableDefImpl& def, const std::string& text) {
    CheckEachFieldName(names, def, text);
}

void CheckFieldNames(const NameList& names, TTableDefImpl& def, const std::string& text) {
    CheckEachFieldName(names, def, text);
}

std::optional<CompiledExpr> CompileCondition(const std::string& text, TTableDefImpl& def) {
    // Blank text gives no condition instead of a parse error, and a live view without a condition
    // keeps every record.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    CompiledExpr condition = CompiledExpr::ParseCondition(text);
    // Checked at compile time, so an unknown field raises even when the table has no records to
    // test.
    CheckFieldNames(condition.Names(), def, text);
    return condition;
}

// ---------------------------------------------------------------------------
// TLiveViewImpl

TLiveViewImpl::TLiveViewImpl(TTableImpl* table, std::optional<CompiledExpr> filter)
    : tableRef_(static_cast<IDQETable*>(table)), table_(table), filter_(std::move(filter)) {}

void TLiveViewImpl::Refresh() {
    table_->CheckAlive();
    // seen_ starts at 0 and so does a new table's change count, so valid_ is what forces the first
    // fill.
    if (valid_ && seen_ == table_->changeCount()) return;
    // Dropped before the filter runs: if Test raises, the view stays invalid and the next read
    // evaluates again instead of serving the old list.
    valid_ = false;
    std::vector<TRecordImpl*> records;
    const int32_t n = table_->count();
    for (int32_t i = 0; i < n; ++i) {
        TRecordImpl* r = table_->At(i);
        if (!filter_ || filter_->Test(RecordContext(*r))) records.push_back(r);
    }
    records_ = std::move(records);
    seen_ = table_->changeCount();
    valid_ = true;
}

int32_t TLiveViewImpl::RecordCount() {
    Refresh();
    return int32_t(records_.size());
}

IPtr<IDQERecord> TLiveViewImpl::Records(int32_t index) {
    Refresh();
    if (index < 0 || index >= int32_t(records_.size())) RaiseIndex(index, int32_t(records_.size()));
    return IPtr<IDQERecord>(records_[size_t(index)]);
}

IPtr<IDQETable> TLiveViewImpl::ViewTable() {
    table_->CheckAlive();
    return tableRef_;
}

// ---------------------------------------------------------------------------
// TSelectionImpl

TSelectionImpl::TSelectionImpl(TTableImpl* table, std::vector<IPtr<TRecordImpl>> records)
    : tableRef_(static_cast<IDQETable*>(table)),
      table_(table),
      records_(std::move(records)),
      seen_(table->changeCount()) {}

void TSelectionImpl::Prune() {
    table_->CheckAlive();
    if (seen_ == table_->changeCount()) return;
    // The selection holds references, so a deleted record can still be asked here. The condition
    // is not tested again: a record whose values no longer satisfy it stays.
    std::erase_if(records_, [&](const IPtr<TRecordImpl>& r) {
        return !r->IsAttached() || r->table() != table_;
    });
    seen_ = table_->changeCount();
}

int32_t TSelectionImpl::RecordCount() {
    Prune();
    return int32_t(records_.size());
}

IPtr<IDQERecord> TSelectionImpl::Records(int32_t index) {
    Prune();
    if (index < 0 || index >= int32_t(records_.size())) RaiseIndex(index, int32_t(records_.size()));
    return IPtr<IDQERecord>(records_[size_t(index)].get());
}

IPtr<IDQETable> TSelectionImpl::ViewTable() {
    table_->CheckAlive();
    return tableRef_;
}

}  // namespace vorn::dqe
