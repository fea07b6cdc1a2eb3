/*
 * Turns a table schema into a checked definition and back again, and answers lookups of fields by
 * position or name. BuildTableDef drives the work: it refuses a bad shape with an EDQEError naming
 * the place, adds the fields one by one, compiles the formulas and lays out the record last,
 * calling itself for each nested table. AddField feeds the name indexes that Find reads, so an
 * index and the field list must grow together. DescribeTableDef walks a finished definition back
 * into a schema.
 */
#include "platform/engine/DQETableDefImpl.h"

#include <algorithm>
#include <atomic>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEBytes.h"

namespace vorn::dqe {

using text::Quoted;

std::string FoldName(std::string_view name) { return text::UpperCase(name); }

// The folded index is keyed by std::string, so a lookup needs a real string; reusing one per
// thread spares an allocation each time. Find uses the result at once, before another call can
// overwrite it.
const std::string& FoldNameForLookup(std::string_view name) {
    thread_local std::string folded;
    text::UpperCaseInto(name, folded);
    return folded;
}

// ---------------------------------------------------------------------------
// TFieldDefImpl

TFieldDefImpl::TFieldDefImpl(const FieldSchema& schema, IPtr<TTableDefImpl> detailDef)
    : schema_(schema), detailDef_(std::move(detailDef)) {
    // Drops only this copy's hold on the nested schema; the built `detailDef_` stands for it from
    // here on, and DescribeTableDef makes the schema anew from that.
    schema_.detail.reset();
}

// Other kinds answer an empty text even when their schema carries a formula.
std::string TFieldDefImpl::Formula() {
    return schema_.dataType == dtCalculated ? schema_.formula : std::string();
}

IPtr<IDQETableDef> TFieldDefImpl::DetailDef() { return IPtr<IDQETableDef>(detailDef_.get()); }

// Says no in one case only: IDQELinkFieldDef asked of a field that is not a reference.
bool TFieldDefImpl::AnswersInterface(const TGUID& iid) const {
    return !(iid == IDQELinkFieldDef::IID) || schema_.dataType == dtReference;
}

// ---------------------------------------------------------------------------
// TTableDefImpl

uint64_t TTableDefImpl::NextSerial() {
    // Counts from 1, which leaves 0 free to mean "no definition" in a noted copy plan. Atomic, so
    // that definitions built on several threads at once still get different numbers.
    static std::atomic<uint64_t> next{0};
    return ++next;
}

// `calcDef_` is made from the member `calcDefName_`, since the parameter has been moved from by
// then; this relies on the name being declared before it in the class.
TTableDefImpl::TTableDefImpl(std::string name, std::string keyField, bool propTable,
                             std::string calcDefName)
    : name_(std::move(name)),
      keyField_(std::move(keyField)),
      propTable_(propTable),
      calcDefName_(std::move(calcDefName)),
      calcDef_(MakeObject<TCalcDefImpl>(calcDefName_)) {}

IPtr<IDQEFieldDefs> TTableDefImpl::FieldDefs() { return IPtr<IDQEFieldDefs>(this); }

IPtr<IDQECalcDef> TTableDefImpl::CalcDef() { return IPtr<IDQECalcDef>(calcDef_.get()); }

IPtr<IDQEFieldDef> TTableDefImpl::Items(int32_t index) {
    if (index < 0 || index >= Count())
        throw EDQEError("field index " + std::to_string(index) + " out of range in table " +
                        Quoted(name_));
    return IPtr<IDQEFieldDef>(fields_[size_t(index)].get());
}

// A missing name gives null here, whereas Items throws for a bad index.
IPtr<IDQEFieldDef> TTableDefImpl::FindFieldDef(const std::string& name) {
    int32_t i = Find(name);
    if (i < 0) return nullptr;
    return IPtr<IDQEFieldDef>(fields_[size_t(i)].get());
}

void TTableDefImpl::AddField(IPtr<TFieldDefImpl> field) {
    const int32_t index = int32_t(fields_.size());
    byName_.emplace(FoldName(field->name()), index);
    nameLengths_ |= LengthBit(field->name().size());
    if (text::SameText(field->name(), keyField_)) keyIndex_ = index;
    fields_.push_back(std::move(field));
    // The view points into the field object, not into the vector, so it stays valid when `fields_`
    // grows.
    exactNames_.push_back(fields_.back()->name());
    // Keeps at least half the slots free. The first field makes 8 slots; the fifth finds 8 < 10
    // and doubles them to 16. The mask changes with the size, so the earlier names are all placed
    // again before the new one.
    if (byExactName_.size() < fields_.size() * 2) {
        byExactName_.assign(std::max<size_t>(8, byExactName_.size() * 2), ExactSlot{});
        for (int32_t i = 0; i < index; ++i) IndexExactName(i);
    }
    IndexExactName(index);
}

// Takes the first free slot from the hash's place on, wrapping at the end. It ends because
// AddField has made room beforehand.
void TTableDefImpl::IndexExactName(int32_t index) {
    const size_t mask = byExactName_.size() - 1;
    const uint32_t hash = HashName(exactNames_[size_t(index)]);
    size_t at = hash & mask;
    while (byExactName_[at].index >= 0) at = (at + 1) & mask;
    byExactName_[at] = ExactSlot{index, hash};
}

// Call it once: the lists of owning slots are appended to, not cleared. With an integer, a string
// and a Boolean field, the string lies at 0, the integer at 8, the Boolean at 12, the null bits at
// 13, and the record takes 14 bytes.
void TTableDefImpl::LayOutRecord() {
    const auto width = [](int32_t kind) -> uint32_t {
        switch (kind) {
            case dtString: return 8;
            case dtExpression: return 8;
            case dtFloat: return 8;
            case dtDetail: return 8;
            case dtInteger:
            case dtReference: return 4;
            case dtBoolean: return 1;
            default: return 0;
        }
    };
    // A calculated field has width 0 and keeps this 0, which is no place of its own; it still has
    // a null bit.
    offsets_.assign(fields_.size(), 0);
    uint32_t at = 0;
    for (uint32_t w : {8u, 4u, 1u})
        for (size_t i = 0; i < fields_.size(); ++i)
            if (width(fields_[i]->kind()) == w) {
                offsets_[i] = at;
                at += w;
            }
    nullBitsOffset_ = at;
    // Rounds up to whole bytes: 8 fields need one byte of null bits, 9 need two.
    recordDataSize_ = at + uint32_t((fields_.size() + 7) / 8);
    for (size_t i = 0; i < fields_.size(); ++i) {
        switch (fields_[i]->kind()) {
            case dtString: textOffsets_.push_back(offsets_[i]); break;
            case dtExpression: formulaOffsets_.push_back(offsets_[i]); break;
            case dtDetail: detailOffsets_.push_back(offsets_[i]); break;
            default: break;
        }
    }
}

int32_t TTableDefImpl::Find(std::string_view name) const {
    if (!(nameLengths_ & LengthBit(name.size()))) return -1;
    if (!byExactName_.empty()) {
        const size_t mask = byExactName_.size() - 1;
        const uint32_t hash = HashName(name);
        // A free slot ends the search, as names are never removed.
        for (size_t at = hash & mask; byExactName_[at].index >= 0; at = (at + 1) & mask) {
            const ExactSlot slot = byExactName_[at];
            // The hash covers only the length and the first, middle and last bytes, so "abcde" and
            // "axcye" share one; the bytes decide.
            if (slot.hash == hash && SameBytes(exactNames_[size_t(slot.index)], name)) return slot.index;
        }
    }
    auto it = byName_.find(FoldNameForLookup(name));
    return it == byName_.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------
// Building from a schema

namespace {

// Never returns, so callers go on as if the check had passed.
[[noreturn]] void Refuse(const std::string& place, const std::string& what) {
    throw EDQEError(place + ": " + what);
}

bool KnownDataType(int32_t t) { return t >= dtString && t <= dtDetail; }

// A field's place in a message; made only when there is one to word.
std::string FieldPlace(const std::string& tablePlace, const std::string& name) {
    return tablePlace + ", field " + Quoted(name);
}

// What is wrong with a field's definition; empty when nothing is.
std::string FieldProblem(const FieldSchema& f) {
    if (f.name.empty()) return "field without a name";
    if (!KnownDataType(f.dataType)) return "unknown data type " + std::to_string(f.dataType);
    if (f.dataType == dtReference && f.linkTable.empty()) return "reference field without a link table";
    if (f.dataType == dtDetail && !f.detail) return "detail field without a detail table";
    return {};
}

void CheckField(const FieldSchema& f, const std::string& tablePlace) {
    const std::string problem = FieldProblem(f);
    if (!problem.empty()) Refuse(FieldPlace(tablePlace, f.name), problem);
}

FieldSchema KeyFieldSchema(const std::string& name) {
    FieldSchema key;
    key.name = name;
    key.dataType = dtInteger;
    return key;
}

// A calculated field's formula is compiled once, here; its names must be
// fields of the same table.
void CompileCalcFormula(TTableDefImpl& def, TFieldDefImpl& field, const std::string& place) {
    // A calculated field with an empty formula is let through and keeps no compiled one.
    if (field.kind() != dtCalculated || field.schema().formula.empty()) return;
    CompiledExpr formula;
    try {
        formula = CompiledExpr::ParseFormula(field.schema().formula);
    } catch (const EDQEExprError& e) {
        // The formula around the fault, as expression messages quote it: a
        // long formula does not make a message as long.
        const std::string& text = field.schema().formula;
        // A negative position is taken as 0 for the excerpt, as it would turn into a huge size_t.
        Refuse(FieldPlace(place, field.name()),
               "formula " + Quoted(ExcerptAround(text, size_t(std::max(0, e.Position())))) +
                   " does not parse: " + e.Message() + " at offset " + std::to_string(e.Position()));
    }
    for (const std::string_view name : formula.Names())
        if (def.Find(name) < 0)
            Refuse(FieldPlace(place, field.name()), "formula names unknown field " + Quoted(name));
    field.SetCalcFormula(std::move(formula));
}

}  // namespace

IPtr<TTableDefImpl> BuildTableDef(const TableSchema& schema, const std::string& place) {
    if (schema.name.empty()) Refuse(place, "table without a name");
    if (schema.keyField.empty()) Refuse(place, "table without a key field");
    if (schema.fields.size() > kMaxFieldsPerTable)
        Refuse(place, std::to_string(schema.fields.size()) + " fields (at most " +
                          std::to_string(kMaxFieldsPerTable) + ")");
    auto def = MakeObject<TTableDefImpl>(schema.name, schema.keyField, schema.propTable,
                                         schema.calcDefName);
    bool keyListed = false;
    for (const FieldSchema& f : schema.fields)
        if (text::SameText(f.name, schema.keyField)) keyListed = true;
    // An unlisted key takes a place too: 32768 listed fields are allowed with the key among them,
    // but not without it.
    if (!keyListed) {
        if (schema.fields.size() == kMaxFieldsPerTable)
            Refuse(place, std::to_string(schema.fields.size() + 1) + " fields with the key (at most " +
                              std::to_string(kMaxFieldsPerTable) + ")");
        def->AddField(MakeObject<TFieldDefImpl>(KeyFieldSchema(schema.keyField), nullptr));
    }

    for (const FieldSchema& f : schema.fields) {
        // Must come before the nested build below, which dereferences `f.detail`.
        CheckField(f, place);
        if (def->Find(f.name) >= 0) Refuse(FieldPlace(place, f.name), "duplicate field name");
        if (text::SameText(f.name, schema.keyField) && f.dataType != dtInteger)
            Refuse(FieldPlace(place, f.name), "the key field must be an integer field");
        IPtr<TTableDefImpl> detail;
        if (f.dataType == dtDetail)
            detail = BuildTableDef(*f.detail, FieldPlace(place, f.name) + ", detail table " + Quoted(f.detail->name));
        def->AddField(MakeObject<TFieldDefImpl>(f, std::move(detail)));
    }
    // Waits until all fields are in, so a formula may name a field listed after its own.
    for (int32_t i = 0; i < def->fieldCount(); ++i) CompileCalcFormula(*def, def->field(i), place);
    def->LayOutRecord();
    return def;
}

TableSchema DescribeTableDef(const TTableDefImpl& def) {
    TableSchema t;
    t.name = def.name();
    t.keyField = def.keyField();
    t.propTable = def.propTable();
    t.calcDefName = def.calcDefName();
    // The key is listed here even if the first schema left it out, so a rebuild keeps every
    // field's position.
    for (int32_t i = 0; i < def.fieldCount(); ++i) {
        const TFieldDefImpl& f = def.field(i);
        FieldSchema fs = f.schema();
        if (f.detailDef()) fs.detail = std::make_shared<TableSchema>(DescribeTableDef(*f.detailDef()));
        t.fields.push_back(std::move(fs));
    }
    return t;
}

}  // namespace vorn::dqe
