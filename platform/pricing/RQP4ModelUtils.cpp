// The pricing package's record and table copy utilities, written against the
// engine's interfaces only, so they work between models of any origin.
#include <algorithm>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"

namespace vorn::rqp4 {

namespace {

bool IsListed(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return text::SameText(n, name); });
}

// The key name comes from the record's own table, so callers pass the destination record to
// protect its key.
bool IsKeyField(const IPtr<IDQERecord>& record, const std::string& fieldName) {
    return text::SameText(record->Table()->TableDef()->KeyFieldName(), fieldName);
}

// Fills the new record `dest` from the same-named fields of `source`.
void FillFromSameNamedFields(const IPtr<IDQERecord>& dest, const IPtr<IDQERecord>& source,
                             bool keepID) {
    // The destination's fields drive the loop: source fields it lacks are dropped, and fields the
    // source lacks stay as NewRecord left them.
    const int32_t count = dest->FieldCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQEField> destField = dest->Fields(i);
        const std::string name = destField->Name();
        if (!keepID && IsKeyField(dest, name)) continue;
        IPtr<IDQEField> sourceField = source->FindField(name);
        if (sourceField) AssignFieldValue(sourceField, destField, false, true);
    }
}

// A template because tables and views both serve as source; it needs only RecordCount and Records.
template <class Source>
void AppendCopies(const IPtr<IDQETable>& dest, Source& source, bool keepID) {
    // Counted once up front, so records appended to dest meanwhile are not copied again should
    // they show in source: 3 records give 3 copies.
    const int32_t count = source->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> copy = dest->NewRecord();
        FillFromSameNamedFields(copy, source->Records(i), keepID);
        dest->AppendRecord(copy);
    }
}

}  // namespace

// The destination's kind decides how the value travels. Calculated and detail fields are never
// written, and a detail source leaves dest untouched rather than null.
void AssignFieldValue(const IPtr<IDQEField>& source, const IPtr<IDQEField>& dest,
                      bool /*checkReadOnly*/, bool /*assignNull*/) {
    const int32_t destKind = dest->DataType();
    if (destKind == dtCalculated || destKind == dtDetail) return;
    const int32_t sourceKind = source->DataType();
    if (sourceKind == dtDetail) return;
    // Tested before the formula branch, so a null clears an expression field instead of becoming a
    // formula made of its text.
    if (source->IsNull()) {
        dest->SetIsNull(true);
        return;
    }
    if (destKind == dtExpression) {
        // A formula travels as its text; any other value becomes a formula of its text.
        dest->SetExpression(sourceKind == dtExpression ? source->Expression() : source->AsString());
        return;
    }
    // A formula copied into a plain field arrives here as its Value(), without its text.
    dest->SetValue(source->Value());
}

// Takes dest first, the reverse of AssignFieldValue, hence the swapped arguments; the flags have
// no effect.
void AssignFieldOnlyValue(const IPtr<IDQEField>& dest, const IPtr<IDQEField>& source, bool, bool,
                          bool) {
    AssignFieldValue(source, dest, false, true);
}

// Overwrites an existing record in place. With key ID and "Price" excluded, fields ID, Name and
// Price get only Name copied.
void CopyRecordByFieldsEx(const IPtr<IDQERecord>& dest, const IPtr<IDQERecord>& source,
                          const std::vector<std::string>& excludedNames, bool /*flag*/) {
    const int32_t count = dest->FieldCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQEField> destField = dest->Fields(i);
        const std::string name = destField->Name();
        if (IsListed(excludedNames, name) || IsKeyField(dest, name)) continue;
        IPtr<IDQEField> sourceField = source->FindField(name);
        if (sourceField) AssignFieldValue(sourceField, destField, false, true);
    }
}

// Adds to the records dest already has; each copy keeps the key NewRecord gave it.
void AssignViewOnlyDestExist(const IPtr<IDQETable>& dest, const IPtr<IDQEView>& source, bool,
                             bool) {
    AppendCopies(dest, source, /*keepID=*/false);
}

// Also appends without clearing dest, but the source's key values come along.
void AssignTableOnlyDestExist(const IPtr<IDQETable>& dest, const IPtr<IDQETable>& source, bool,
                              bool) {
    AppendCopies(dest, source, /*keepID=*/true);
}

}  // namespace vorn::rqp4
