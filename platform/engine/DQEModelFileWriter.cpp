// Writing model files: the text comes directly from the model, one record a
// line.
#include "platform/engine/DQEModelFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/Exceptions.h"
#include "host/GBKText.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFileFormat.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQESchema.h"

namespace vorn::dqe {

namespace {

using namespace modelfile;

// Where a value is written, for a message: put together only when a message
// needs it, not for every record and field written.
class Place {
public:
    Place(const std::string& text) : text_(&text) {}  // implicit: a place may be plain text
    static Place Record(const Place& owner, int32_t index, const IPtr<IDQERecord>& record) {
        Place p(owner, nullptr);
        p.index_ = index;
        p.record_ = record.get();
        return p;
    }
    static Place Field(const Place& owner, const std::string& name) { return Place(owner, &name); }

    std::string str() const {
        if (!owner_) return *text_;
        if (text_) return owner_->str() + ", field " + Quoted(*text_);
        return owner_->str() + ", records[" + std::to_string(index_) + "] (ID " + std::to_string(record_->ID()) +
               ")";
    }

private:
    Place(const Place& owner, const std::string* field) : owner_(&owner), text_(field) {}

    const Place* owner_ = nullptr;
    const std::string* text_ = nullptr;  // the text, or the field's name
    int32_t index_ = 0;
    IDQERecord* record_ = nullptr;
};

// A field of a record by its position: the engine's records are read by
// position in their definition (the schema lists fields in that order, checked
// by name), other records by name.
class FieldOf {
public:
    // impl: the record as the engine's, or nullptr.
    FieldOf(const IPtr<IDQERecord>& record, TRecordImpl* impl, int32_t position, const std::string& name)
        : record_(record), name_(name) {
        if (!impl || position >= impl->FieldCount() || impl->FieldDefAt(position).name() != name) return;
        impl_ = impl;
        index_ = position;
    }
    TDQEVariant Value() const { return impl_ ? impl_->ValueAt(index_) : record_->GetValue(name_); }
    bool IsNull() const { return impl_ ? impl_->IsNullAt(index_) : record_->IsNull(name_); }
    std::string Expression() const {
        return impl_ ? impl_->ExpressionAt(index_) : record_->GetExpression(name_);
    }
    IPtr<IDQETable> Detail() const {
        return impl_ ? impl_->DetailTableAt(index_) : record_->DetailTable(name_);
    }

private:
    const IPtr<IDQERecord>& record_;
    const std::string& name_;
    TRecordImpl* impl_ = nullptr;
    int32_t index_ = 0;
};

class Writer {
public:
    explicit Writer(const std::string& sourceName) : source_(sourceName) {}

    std::string Write(const IPtr<IDQEModel>& model) {
        if (!model) throw EDQEFileError(Prefix(source_) + ": there is no model to write");
        const ModelSchema schema = DescribeModel(model);
        out_ = "{\n  \"version\": " + std::to_string(kModelFileVersion) + ",\n  \"databases\": [";
        for (std::size_t i = 0; i < schema.databases.size(); ++i) {
            out_ += i ? ",\n    {" : "\n    {";
            WriteDatabase(schema.databases[i], model->GetDatabase(int32_t(i)));
            out_ += "\n    }";
        }
        out_ += schema.databases.empty() ? "]\n}\n" : "\n  ]\n}\n";
        return std::move(out_);
    }

private:
    void WriteDatabase(const DatabaseSchema& schema, const IPtr<IDQEDatabase>& db) {
        const std::string place = "database " + Quoted(schema.name);
        out_ += "\n      \"name\": ";
        Text(schema.name, place);
        out_ += ",\n      \"tables\": [";
        IPtr<IDQETables> tables = db->Tables();
        for (std::size_t j = 0; j < schema.tables.size(); ++j) {
            out_ += j ? ",\n        {" : "\n        {";
            WriteTable(schema.tables[j], tables->Items(int32_t(j)), place);
            out_ += "\n        }";
        }
        out_ += schema.tables.empty() ? "]" : "\n      ]";
    }

    void WriteTable(const TableSchema& schema, const IPtr<IDQETable>& table,
                    const std::string& dbPlace) {
        const std::string place = dbPlace + ", table " + Quoted(schema.name);
        out_ += "\n          \"name\": ";
        Text(schema.name, place);
        if (schema.keyField != "ID") {
            out_ += ",\n          \"key\": ";
            Text(schema.keyField, place);
        }
        if (schema.propTable) out_ += ",\n          \"propTable\": true";
        if (!schema.calcDefName.empty()) {
            out_ += ",\n          \"calcDef\": ";
            Text(schema.calcDefName, place);
        }
        out_ += ",\n          \"fields\": [";
        for (std::size_t k = 0; k < schema.fields.size(); ++k) {
            out_ += k ? ",\n            " : "\n            ";
            WriteFieldDef(schema.fields[k], place);
        }
        out_ += schema.fields.empty() ? "]" : "\n          ]";
        if (schema.propTable) {
            if (table->RecordCount() == 0) return;
            out_ += ",\n          \"record\": ";
            const std::string recordPlace = place + ", record";
            WriteRecord(schema, table->Records(0), recordPlace);
            return;
        }
        out_ += ",\n          \"records\": [";
        const int32_t count = table->RecordCount();
        for (int32_t r = 0; r < count; ++r) {
            out_ += r ? ",\n            " : "\n            ";
            IPtr<IDQERecord> record = table->Records(r);
            WriteRecord(schema, record, Place::Record(place, r, record));
        }
        out_ += count == 0 ? "]" : "\n          ]";
    }

    void WriteFieldDef(const FieldSchema& f, const std::string& tablePlace) {
        const std::string place = tablePlace + ", field " + Quoted(f.name);
        const char* type = TypeNameOf(f.dataType);
        if (!type)
            throw EDQEFileError(Prefix(source_) + ": " + place + ": unknown data type " +
                                std::to_string(f.dataType));
        out_ += "{\"name\": ";
        Text(f.name, place);
        out_ += ", \"type\": \"";
        out_ += type;
        out_ += '"';
        if (f.required) out_ += ", \"required\": true";
        switch (f.dataType) {
            case dtReference:
                out_ += ", \"link\": ";
                Text(f.linkTable, place);
                break;
            case dtExpression: {
                const VariableSource defaults;
                if (f.variables.table.empty() && f.variables.nameField == defaults.nameField &&
                    f.variables.valueField == defaults.valueField)
                    break;
                out_ += ", \"variables\": {\"table\": ";
                Text(f.variables.table, place);
                out_ += ", \"name\": ";
                Text(f.variables.nameField, place);
                out_ += ", \"value\": ";
                Text(f.variables.valueField, place);
                out_ += '}';
                break;
            }
            case dtCalculated:
                if (f.formula.empty()) break;
                out_ += ", \"formula\": ";
                Text(f.formula, place);
                break;
            case dtDetail: WriteDetailDef(f, place); break;
            default: break;
        }
        out_ += '}';
    }

    void WriteDetailDef(const FieldSchema& f, const std::string& place) {
        if (!f.detail) return;
        const TableSchema& d = *f.detail;
        if (d.name != f.name) {
            out_ += ", \"tableName\": ";
            Text(d.name, place);
        }
        if (d.keyField != "ID") {
            out_ += ", \"key\": ";
            Text(d.keyField, place);
        }
        if (!d.calcDefName.empty()) {
            out_ += ", \"calcDef\": ";
            Text(d.calcDefName, place);
        }
        out_ += ", \"fields\": [";
        for (std::size_t k = 0; k < d.fields.size(); ++k) {
            if (k) out_ += ", ";
            WriteFieldDef(d.fields[k], place);
        }
        out_ += ']';
    }

    // The fields' names as written before their values, made once per table
    // rather than once per record. Every name was already written (and so
    // converted) with the field definitions.
    const std::vector<std::string>& Keys(const TableSchema& schema) {
        std::vector<std::string>& keys = keys_[&schema];
        if (keys.size() == schema.fields.size()) return keys;
        keys.clear();
        for (const FieldSchema& f : schema.fields) {
            const std::size_t mark = out_.size();
            Text(f.name, f.name);
            out_ += ": ";
            keys.push_back(out_.substr(mark));
            out_.resize(mark);
        }
        return keys;
    }

    // One record on one line; nulls are left out (a missing field is null).
    void WriteRecord(const TableSchema& schema, const IPtr<IDQERecord>& record, const Place& place) {
        const std::vector<std::string>& keys = Keys(schema);
        auto* impl = dynamic_cast<TRecordImpl*>(record.get());
        out_ += '{';
        bool first = true;
        for (std::size_t k = 0; k < schema.fields.size(); ++k) {
            const FieldSchema& f = schema.fields[k];
            if (f.dataType == dtCalculated) continue;
            const std::size_t mark = out_.size();
            out_ += first ? "" : ", ";
            out_ += keys[k];
            if (WriteValue(f, FieldOf(record, impl, int32_t(k), f.name), Place::Field(place, f.name)))
                first = false;
            else
                out_.resize(mark);
        }
        out_ += '}';
    }

    // Writes the value of field f; false when the field is null (nothing to write).
    bool WriteValue(const FieldSchema& f, const FieldOf& field, const Place& place) {
        switch (f.dataType) {
            case dtDetail: {
                IPtr<IDQETable> detail = field.Detail();
                const int32_t count = detail->RecordCount();
                if (count == 0 || !f.detail) return false;
                out_ += '[';
                for (int32_t r = 0; r < count; ++r) {
                    if (r) out_ += ", ";
                    IPtr<IDQERecord> d = detail->Records(r);
                    WriteRecord(*f.detail, d, Place::Record(place, r, d));
                }
                out_ += ']';
                return true;
            }
            case dtExpression:
                if (field.IsNull()) return false;
                Text(field.Expression(), place);
                return true;
            default: break;
        }
        const TDQEVariant v = field.Value();
        if (v.IsNull()) return false;
        switch (f.dataType) {
            case dtInteger:
            case dtReference: out_ += std::to_string(v.AsInteger()); break;
            case dtFloat: Float(v.AsFloat(), place); break;
            case dtBoolean: out_ += v.AsBoolean() ? "true" : "false"; break;
            default: Text(v.AsString(), place); break;
        }
        return true;
    }

    // The shortest text that reads back as the same double; always with a
    // point or an exponent, so that a reader sees a fractional number.
    void Float(double d, const Place& place) {
        if (!std::isfinite(d))
            throw EDQEFileError(Prefix(source_) + ": " + place.str() +
                                ": a value that is not a finite number cannot be written");
        char buf[64];
        auto result = std::to_chars(buf, buf + sizeof buf, d);
        const std::string_view s(buf, std::size_t(result.ptr - buf));
        out_ += s;
        if (s.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
    }

    // GBK text as a JSON string (UTF-8).
    void Text(const std::string& gbk, const Place& place) {
        if (IsAscii(gbk)) {
            Escaped(gbk);
            return;
        }
        try {
            Escaped(text::GbkToUtf8(gbk));
        } catch (const ETextConversionError& e) {
            throw EDQEFileError(Prefix(source_) + ": " + place.str() + ": " + e.Message());
        }
    }

    void Escaped(std::string_view utf8) {
        out_ += '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(utf8.data() + run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                default: {
                    static const char hex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += hex[c >> 4];
                    out_ += hex[c & 15];
                }
            }
        }
        out_.append(utf8.data() + run, utf8.size() - run);
        out_ += '"';
    }

    const std::string& source_;
    std::string out_;
    std::unordered_map<const TableSchema*, std::vector<std::string>> keys_;
};

}  // namespace

std::string ModelToJsonText(const IPtr<IDQEModel>& model, const std::string& sourceName) {
    return Writer(sourceName).Write(model);
}

}  // namespace vorn::dqe
