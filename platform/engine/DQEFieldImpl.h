// A field object: one field of one record, made on demand. It keeps its record
// alive (the record does not keep its field objects), so a field kept after
// its record was deleted raises EDQEError through the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/dqe/DQE.h"

namespace vorn::dqe {

class TRecordImpl;

class TFieldImpl final : public Implements<IDQEField> {
public:
    TFieldImpl(TRecordImpl* record, int32_t index);

    // Field objects come and go by the million in a copy (two for each field
    // copied); their memory is kept for reuse rather than given back each time.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    std::string VORN_STDCALL Name() override;
    int32_t VORN_STDCALL DataType() override;
    IPtr<IDQEFieldDef> VORN_STDCALL FieldDef() override;
    IPtr<IDQERecord> VORN_STDCALL Record() override;
    TDQEVariant VORN_STDCALL Value() override;
    void VORN_STDCALL SetValue(const TDQEVariant& value) override;
    std::string VORN_STDCALL AsString() override;
    int32_t VORN_STDCALL AsInteger() override;
    double VORN_STDCALL AsFloat() override;
    bool VORN_STDCALL AsBoolean() override;
    std::string VORN_STDCALL Expression() override;
    bool VORN_STDCALL IsNull() override;
    void VORN_STDCALL SetAsString(const std::string& value) override;
    void VORN_STDCALL SetAsInteger(int32_t value) override;
    void VORN_STDCALL SetAsFloat(double value) override;
    void VORN_STDCALL SetAsBoolean(bool value) override;
    void VORN_STDCALL SetExpression(const std::string& text) override;
    void VORN_STDCALL SetIsNull(bool isNull) override;
    IPtr<IDQERecord> VORN_STDCALL LinkedRecord() override;

private:
    IPtr<TRecordImpl> record_;
    int32_t index_;
};

}  // namespace vorn::dqe
