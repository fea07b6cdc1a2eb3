/*
 * Gives access to one field of a record through a handle that keeps only the record and a field
 * index. Values, null state and expressions are read from and written to the record on each call,
 * so two handles on the same field see the same data. The typed getters convert the record's
 * variant, and the typed setters wrap their argument in a variant and go through the same
 * SetValueAt as SetValue.
 */
#include "platform/DQEFieldImpl.h"

#include "platform/DQERecordImpl.h"
#include "platform/DQETableDefImpl.h"

namespace vorn::dqe {

TFieldImpl::TFieldImpl(TRecordImpl* record, int32_t index) : record_(record), index_(index) {}

std::string TFieldImpl::Name() { return record_->FieldDefAt(index_).name(); }

int32_t TFieldImpl::DataType() { return record_->FieldDefAt(index_).kind(); }

IPtr<IDQEFieldDef> TFieldImpl::FieldDef() {
    return IPtr<IDQEFieldDef>(&record_->FieldDefAt(index_));
}

IPtr<IDQERecord> TFieldImpl::Record() {
    // Runs before the pointer is made, so a failed check keeps the record from being handed out.
    record_->CheckAlive();
    return IPtr<IDQERecord>(record_.get());
}

TDQEVariant TFieldImpl::Value() { return record_->ValueAt(index_); }

void TFieldImpl::SetValue(const TDQEVariant& value) { record_->SetValueAt(index_, value); }

std::string TFieldImpl::AsString() { return record_->ValueAt(index_).AsString(); }

int32_t TFieldImpl::AsInteger() { return record_->ValueAt(index_).AsInteger(); }

double TFieldImpl::AsFloat() { return record_->ValueAt(index_).AsFloat(); }

bool TFieldImpl::AsBoolean() { return record_->ValueAt(index_).AsBoolean(); }

std::string TFieldImpl::Expression() { return record_->ExpressionAt(index_); }

bool TFieldImpl::IsNull() { return record_->IsNullAt(index_); }

void TFieldImpl::SetAsString(const std::string& value) {
    record_->SetValueAt(index_, TDQEVariant(value));
}

void TFieldImpl::SetAsInteger(int32_t value) { record_->SetValueAt(index_, TDQEVariant(value)); }

void TFieldImpl::SetAsFloat(double value) { record_->SetValueAt(index_, TDQEVariant(value)); }

void TFieldImpl::SetAsBoolean(bool value) { record_->SetValueAt(index_, TDQEVariant(value)); }

void TFieldImpl::SetExpression(const std::string& text) { record_->SetExpressionAt(index_, text); }

void TFieldImpl::SetIsNull(bool isNull) { record_->SetIsNullAt(index_, isNull); }

IPtr<IDQERecord> TFieldImpl::LinkedRecord() { return record_->LinkedRecordAt(index_); }

}  // namespace vorn::dqe
