// Table and field definitions of the reference engine. Definitions are built
// once from a schema and never change afterwards, so tables, detail tables and
// query results may share them freely; they hold no links to data (the copy
// plan a definition notes holds places in records, no records or tables).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/dqe/DQE.h"
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQESchema.h"

namespace vorn::dqe {

class TTableDefImpl;
// How the records of one definition copy into those of another (laid out in
// DQERecordImpl.cpp), and how much of them.
struct RecordCopyPlan;
// Everything: every same-named field the destination can take, nested
// tables and the key among them. Values: neither the destination's key nor
// its nested tables (a copy that gets a fresh ID).
enum class CopyScope : uint8_t { Everything, Values };

// Folded form of a name for case-insensitive lookups (ASCII letters of
// single-byte characters only, never a trail byte).
std::string FoldName(std::string_view name);
// FoldName for a lookup: the folded name in storage of this thread's, valid
// until its next call on this thread (no allocation once it has grown).
const std::string& FoldNameForLookup(std::string_view name);

class TCalcDefImpl final : public Implements<IDQECalcDef> {
public:
    explicit TCalcDefImpl(std::string name) : name_(std::move(name)) {}
    std::string VORN_STDCALL Name() override { return name_; }

private:
    std::string name_;
};

// A field definition; answers IDQELinkFieldDef only for a reference field.
class TFieldDefImpl final : public Implements<IDQEFieldDef, IDQELinkFieldDef> {
public:
    // `schema.detail` is ignored; a detail field gets the built `detailDef`.
    TFieldDefImpl(const FieldSchema& schema, IPtr<TTableDefImpl> detailDef);

    std::string VORN_STDCALL Name() override { return schema_.name; }
    int32_t VORN_STDCALL DataType() override { return schema_.dataType; }
    bool VORN_STDCALL Required() override { return schema_.required; }
    std::string VORN_STDCALL Formula() override;
    IPtr<IDQETableDef> VORN_STDCALL DetailDef() override;
    std::string VORN_STDCALL LinkTableName() override { return schema_.linkTable; }

    const std::string& name() const { return schema_.name; }
    int32_t kind() const { return schema_.dataType; }
    bool required() const { return schema_.required; }
    const std::string& linkTable() const { return schema_.linkTable; }
    const VariableSource& variables() const { return schema_.variables; }
    TTableDefImpl* detailDef() const { return detailDef_.get(); }
    // The compiled formula of a calculated field (nullptr for other kinds).
    const CompiledExpr* calcFormula() const { return calc_ ? &*calc_ : nullptr; }
    void SetCalcFormula(CompiledExpr formula) { calc_ = std::move(formula); }
    // The schema this definition was built from (its detail left out).
    const FieldSchema& schema() const { return schema_; }

protected:
    bool AnswersInterface(const TGUID& iid) const override;

private:
    FieldSchema schema_;
    IPtr<TTableDefImpl> detailDef_;
    std::optional<CompiledExpr> calc_;
};

// A table definition; it is also its own list of field definitions.
class TTableDefImpl final : public Implements<IDQETableDef, IDQEFieldDefs> {
public:
    TTableDefImpl(std::string name, std::string keyField, bool propTable, std::string calcDefName);

    // IDQETableDef
    std::string VORN_STDCALL Name() override { return name_; }
    std::string VORN_STDCALL KeyFieldName() override { return keyField_; }
    bool VORN_STDCALL IsPropTable() override { return propTable_; }
    IPtr<IDQEFieldDefs> VORN_STDCALL FieldDefs() override;
    IPtr<IDQECalcDef> VORN_STDCALL CalcDef() override;
    // IDQEFieldDefs
    int32_t VORN_STDCALL Count() override { return int32_t(fields_.size()); }
    IPtr<IDQEFieldDef> VORN_STDCALL Items(int32_t index) override;
    int32_t VORN_STDCALL IndexOf(const std::string& name) override { return Find(name); }
    IPtr<IDQEFieldDef> VORN_STDCALL FindFieldDef(const std::string& name) override;

    // Adds a field; REQUIRES a name no other field has. Once the last field
    // is added, LayOutRecord places them all (once, so that a table of many
    // fields is built in linear time); no record is made before that.
    void AddField(IPtr<TFieldDefImpl> field);
    void LayOutRecord();
    // Position of the field named `name` (without regard to case), or -1.
    int32_t Find(std::string_view name) const;
    int32_t fieldCount() const { return int32_t(fields_.size()); }
    TFieldDefImpl& field(int32_t index) const { return *fields_[size_t(index)]; }
    const std::string& name() const { return name_; }
    const std::string& keyField() const { return keyField_; }
    int32_t keyIndex() const { return keyIndex_; }
    bool propTable() const { return propTable_; }
    const std::string& calcDefName() const { return calcDefName_; }

    // Where a record keeps each field's value: a block of `recordDataSize`
    // bytes, every field at `fieldOffset` in the width its kind needs (text
    // 8, float 8, integer 4, Boolean 1, a formula 8, a nested table 8, a
    // calculated field nothing), the widest first so nothing is padded, then
    // one null bit per field at `nullBitsOffset`.
    uint32_t fieldOffset(int32_t index) const { return offsets_[size_t(index)]; }
    uint32_t nullBitsOffset() const { return nullBitsOffset_; }
    uint32_t recordDataSize() const { return recordDataSize_; }
    // The slots that own what they hold, by kind: a record makes, frees and
    // gives these back without looking at every field.
    const std::vector<uint32_t>& textOffsets() const { return textOffsets_; }
    const std::vector<uint32_t>& formulaOffsets() const { return formulaOffsets_; }
    const std::vector<uint32_t>& detailOffsets() const { return detailOffsets_; }

    // Never the same for two definitions, however many come and go.
    uint64_t serial() const { return serial_; }
    // A copy into records of this definition repeats mostly from one source
    // definition (a template's rows into every record's nested table), so
    // the last plan that depends on the two definitions alone is kept here:
    // nil unless it was noted for the definition `fromSerial` and `scope`.
    std::shared_ptr<const RecordCopyPlan> NotedCopyPlan(uint64_t fromSerial, CopyScope scope) const {
        return notedPlan_.fromSerial == fromSerial && notedPlan_.scope == scope ? notedPlan_.plan : nullptr;
    }
    void NoteCopyPlan(uint64_t fromSerial, CopyScope scope, std::shared_ptr<const RecordCopyPlan> plan) const {
        notedPlan_ = {fromSerial, scope, std::move(plan)};
    }

private:
    void IndexExactName(int32_t index);

    std::string name_;
    std::string keyField_;
    bool propTable_;
    std::string calcDefName_;
    IPtr<TCalcDefImpl> calcDef_;
    // Lookups by the exact name first (what nearly every caller passes, and
    // no folded copy to make), then by the folded name. Every access by name
    // goes through here, so the exact names are an open-addressing table of
    // field positions (-1: free) under a short inline hash, a power of two
    // at most half full. A slot keeps its name's hash, so that a probe
    // compares the bytes of a name only when the hashes agree, and those
    // bytes are at hand in `exactNames_` (views of the fields' own names,
    // which never change) instead of behind each field object.
    static uint32_t HashName(std::string_view name) {
        if (name.empty()) return 0;
        const uint32_t mix = uint32_t(name.size()) | uint32_t(uint8_t(name.front())) << 8 |
                             uint32_t(uint8_t(name[name.size() / 2])) << 16 | uint32_t(uint8_t(name.back())) << 24;
        return (mix * 0x9E3779B1u) >> 7;
    }
    // Folding keeps a name's length, so a name of a length no field has is
    // missing without a fold: a bit per length (the last for 63 and more).
    static uint64_t LengthBit(std::size_t size) { return uint64_t(1) << std::min<std::size_t>(size, 63); }
    std::vector<IPtr<TFieldDefImpl>> fields_;
    uint64_t nameLengths_ = 0;
    struct ExactSlot {
        int32_t index = -1;
        uint32_t hash = 0;
    };
    std::vector<ExactSlot> byExactName_;
    std::vector<std::string_view> exactNames_;
    std::unordered_map<std::string, int32_t> byName_;
    int32_t keyIndex_ = -1;
    std::vector<uint32_t> offsets_;
    uint32_t nullBitsOffset_ = 0;
    uint32_t recordDataSize_ = 0;
    std::vector<uint32_t> textOffsets_, formulaOffsets_, detailOffsets_;
    static uint64_t NextSerial();
    const uint64_t serial_ = NextSerial();
    struct NotedPlan {
        uint64_t fromSerial = 0;  // no definition's
        CopyScope scope = CopyScope::Everything;
        std::shared_ptr<const RecordCopyPlan> plan;
    };
    mutable NotedPlan notedPlan_;
};

// Builds and validates the definition of one table. `place` names the table
// for error messages ("database \"DB\", table \"BidNode\""). Raises EDQEError.
IPtr<TTableDefImpl> BuildTableDef(const TableSchema& schema, const std::string& place);

// The schema a definition describes (what BuildTableDef turns back into it).
TableSchema DescribeTableDef(const TTableDefImpl& def);

}  // namespace vorn::dqe
