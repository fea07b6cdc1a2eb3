/*
 * Turns input bytes into text and walks a model from databases to tables, records and fields,
 * asking each field for its text. Both ReadEverything overloads end in ReadTable, which calls
 * itself for detail tables.
 */
#include "fuzz/FuzzSupport.h"

#include "host/core/Exceptions.h"

namespace vorn::fuzz {

namespace {

// Detail tables nest; a model file can nest them deeper than a viewer goes.
constexpr int kMaxDetailDepth = 8;

void ReadTable(const IPtr<IDQETable>& table, int depth) {
    // The outer table has depth 0, so tables down to depth 8 are read and deeper ones passed over,
    // which bounds the recursion.
    if (!table || depth > kMaxDetailDepth) return;
    for (int32_t r = 0; r < table->RecordCount(); ++r) {
        IPtr<IDQERecord> record = table->Records(r);
        for (int32_t f = 0; f < record->FieldCount(); ++f) {
            IPtr<IDQEField> field = record->Fields(f);
            try {
                (void)field->AsString();
                // Shares the try with AsString: a detail field whose text raises is not descended
                // into, and the loop goes on with the next field.
                if (field->DataType() == dtDetail) ReadTable(record->DetailTable(field->Name()), depth + 1);
            } catch (const Exception&) {
            }
        }
    }
}

}  // namespace

std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

void ReadEverything(const IPtr<IDQETable>& table) { ReadTable(table, 0); }

void ReadEverything(const IPtr<IDQEModel>& model) {
    for (int32_t d = 0; d < model->DatabaseCount(); ++d) {
        IPtr<IDQETables> tables = model->GetDatabase(d)->Tables();
        for (int32_t t = 0; t < tables->Count(); ++t) ReadEverything(tables->Items(t));
    }
}

}  // namespace vorn::fuzz
