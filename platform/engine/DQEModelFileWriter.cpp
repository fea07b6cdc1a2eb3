// Writing model files: the text comes directly from the model, one record a
// line.
#include "platform/engine/DQEModelFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEModelFileFormat.h"
#include "platform/engine/DQEModelFileMessages.h"
#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQESchema.h"
#include "platform/engine/DQEShortestDouble.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe {

namespace {

using namespace modelfile;

// The model is the engine's (DescribeModel makes sure), and so is every
// table in it: the records are read in place.
TTableImpl& EngineTable(const IPtr<IDQETable>& table) { return dynamic_cast<TTableImpl&>(*table); }

// The text being made: what the writer appends goes in without a call of
// its own (the room is checked in line and grows by doubling), where
// std::string's appends are each a call into the library; new room is not
// filled first.
class TText {
public:
    void operator+=(char c) {
        if (end_ == cap_) Grow(1);
        *end_++ = c;
    }
    void operator+=(std::string_view s) { append(s.data(), s.size()); }
    void operator+=(const char* s) { append(s, std::strlen(s)); }
    void append(const char* bytes, std::size_t n) {
        if (std::size_t(cap_ - end_) < n) Grow(n);
        if (n <= 16)
            CopySmall(end_, bytes, n);
        else
            std::memcpy(end_, bytes, n);
        end_ += n;
    }
    // Room for `n` more bytes, to be written from the pointer given and
    // ended with EndAt.
    char* Room(std::size_t n) {
        if (std::size_t(cap_ - end_) < n) Grow(n);
        return end_;
    }
    void EndAt(char* end) { end_ = end; }
    std::size_t size() const { return std::size_t(end_ - begin_.get()); }
    std::string_view view() const { return {begin_.get(), size()}; }
    // REQUIRES n <= size().
    void resize(std::size_t n) { end_ = begin_.get() + n; }
    void clear() { end_ = begin_.get(); }
    void pop_back() { --end_; }
    void reserve(std::size_t n) {
        if (n > std::size_t(cap_ - begin_.get())) Reallocate(n);
    }
    void swap(TText& other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(cap_, other.cap_);
    }

private:
    // Most of what is appended is short (a field's key, a code, a number),
    // and a call of memcpy costs more than copying it: two loads that may
    // overlap and two stores, never a byte outside either side's n.
    static void CopySmall(char* to, const char* from, std::size_t n) {
        if (n >= 8) {
            uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    void Grow(std::size_t n) { Reallocate(std::max(2 * std::size_t(cap_ - begin_.get()), size() + n + 256)); }
    void Reallocate(std::size_t room) {
        auto bigger = std::make_unique_for_overwrite<char[]>(room);
        const std::size_t used = size();
        if (used) std::memcpy(bigger.get(), begin_.get(), used);
        begin_ = std::move(bigger);
        end_ = begin_.get() + used;
        cap_ = begin_.get() + room;
    }

    std::unique_ptr<char[]> begin_;
    char* end_ = nullptr;
    char* cap_ = nullptr;
};

class Writer {
public:
    explicit Writer(const std::string& sourceName) : source_(sourceName) {}
    // Hands the text to `write` in pieces instead of keeping it whole.
    Writer(const std::string& sourceName, const std::function<void(std::string_view)>& write)
        : source_(sourceName), write_(&write) {
        out_.reserve(kModelTextPiece + kModelTextPiece / 4);
    }

    std::string Write(const IPtr<IDQEModel>& model) {
        if (!model) throw EDQEFileError(Prefix(source_) + ": there is no model to write");
        const ModelSchema schema = DescribeModel(model);
        out_.clear();
        out_ += "{\n  \"version\": " + std::to_string(kModelFileVersion) + ",\n  \"databases\": [";
        for (std::size_t i = 0; i < schema.databases.size(); ++i) {
            out_ += i ? ",\n    {" : "\n    {";
            WriteDatabase(schema.databases[i], model->GetDatabase(int32_t(i)));
            out_ += "\n    }";
        }
        out_ += schema.databases.empty() ? "]\n}\n" : "\n  ]\n}\n";
        if (write_) {
            (*write_)(out_.view());
            out_.clear();
            return {};
        }
        return std::string(out_.view());
    }

private:
    // A field as the records' values are written: its name, already as the
    // file has it, after the separator from the field before; its position in
    // the records, which is its place in the table's schema (the schema is
    // the description of the table's definition).
    struct Column {
        std::string key;  // ", \"name\": "
        int32_t position;
        int32_t kind;  // the field's data type
        const FieldSchema* field;
        TRecordImpl::TSlotPlace place;  // where the records of `def` keep its value
    };
    struct Columns {
        std::vector<Column> items;
        std::vector<TRecordImpl::TSlotPlace> formulas;  // the places of the formula fields
        const TTableDefImpl* def = nullptr;              // the definition the places are of
        std::size_t blockBytes = 0;                      // of a record of `def`
    };
    static constexpr std::size_t kSeparator = 2;  // the ", " that the first key goes without

    // Records of a table, written before room is made for the rest of them.
    static constexpr int32_t kSampleRecords = 64;
    // A table of many records written in pieces is made by helper threads, a
    // run of records each at a time, the runs handed on in their order:
    // making the text is most of a save once the disk is quick.
    static constexpr int32_t kRunRecords = 2048;
    static constexpr int32_t kRunsTogether = 4;  // fewer runs: one thread makes them
    static constexpr unsigned kMostHelpers = 3;
    static constexpr int32_t kAhead = int32_t(TRecordImpl::kPrefetchAhead);
    static constexpr int32_t kFormulasAhead = kAhead / 2;
    static constexpr int32_t kFormulaTextsAhead = 2;

    void WriteDatabase(const DatabaseSchema& schema, const IPtr<IDQEDatabase>& db) {
        const TPlace place = TPlace::Named(nullptr, "database", schema.name);
        out_ += "\n      \"name\": ";
        Text(schema.name, place);
        out_ += ",\n      \"tables\": [";
        IPtr<IDQETables> tables = db->Tables();
        for (std::size_t j = 0; j < schema.tables.size(); ++j) {
            out_ += j ? ",\n        {" : "\n        {";
            WriteTable(schema.tables[j], EngineTable(tables->Items(int32_t(j))), place);
            out_ += "\n        }";
        }
        out_ += schema.tables.empty() ? "]" : "\n      ]";
    }

    void WriteTable(const TableSchema& schema, TTableImpl& table, const TPlace& dbPlace) {
        const TPlace place = TPlace::Named(&dbPlace, "table", schema.name);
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
        const Columns& columns = ColumnsOf(schema, table.def());
        if (schema.propTable) {
            if (table.RecordCount() == 0) return;
            out_ += ",\n          \"record\": ";
            WriteRecord(columns, *table.At(0), TPlace::Part(place, "record"));
            return;
        }
        out_ += ",\n          \"records\": [";
        const int32_t count = table.RecordCount();
        if (write_ && count >= kRunsTogether * kRunRecords && WriteRunsTogether(schema, table, place, count)) {
            out_ += "\n          ]";
            return;
        }
        const std::size_t start = out_.size();
        for (int32_t r = 0; r < count; ++r) {
            out_ += r ? ",\n            " : "\n            ";
            PrefetchAhead(table, r, columns);
            TRecordImpl& record = *table.At(r);
            WriteRecord(columns, record, TPlace::Record(place, std::size_t(r), record));
            if (write_) {
                if (out_.size() >= kModelTextPiece) HandOn();
            } else if (r + 1 == kSampleRecords) {
                MakeRoomForRest(start, r + 1, count);
            }
        }
        out_ += count == 0 ? "]" : "\n          ]";
    }

    // Records `from` to `to` (excluded) of a table, each after the text that
    // comes before it in the table's records.
    void WriteRun(const TableSchema& schema, TTableImpl& table, const TPlace& place, int32_t from, int32_t to) {
        const Columns& columns = ColumnsOf(schema, table.def());
        for (int32_t r = from; r < to; ++r) {
            out_ += r ? ",\n            " : "\n            ";
            PrefetchAhead(table, r, columns);
            TRecordImpl& record = *table.At(r);
            WriteRecord(columns, record, TPlace::Record(place, std::size_t(r), record));
        }
    }

    // The records of `table` made by helper threads, each with a writer of
    // its own (its text, its columns), a few runs ahead of the one this
    // thread takes into its text and hands on in pieces as long as one
    // thread's; the same text as one thread makes. The records are only
    // read meanwhile, and each nested table is read by the one thread that
    // writes its record. The first error in the records' order leaves here,
    // as it would from one thread. False, with nothing written, when no
    // helper can be started.
    bool WriteRunsTogether(const TableSchema& schema, TTableImpl& table, const TPlace& place, int32_t count) {
        struct Run {
            TText text;
            std::exception_ptr error;
            bool done = false;
        };
        const int32_t runs = (count + kRunRecords - 1) / kRunRecords;
        const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
        const unsigned wanted = std::min(kMostHelpers, processors - 1);
        const int32_t window = int32_t(2 * wanted);  // runs made and not yet handed on, at most
        std::vector<Run> slots(static_cast<std::size_t>(window));
        std::mutex mutex;
        std::condition_variable changed;
        int32_t next = 0, handed = 0;
        bool stop = false;
        const auto help = [&] {
            Writer writer(source_);
            for (;;) {
                int32_t k = 0;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || next >= runs || next < handed + window; });
                    if (stop || next >= runs) return;
                    k = next++;
                }
                Run& run = slots[std::size_t(k % window)];
                writer.out_.clear();
                std::exception_ptr error;
                try {
                    writer.WriteRun(schema, table, place, k * kRunRecords, std::min(count, (k + 1) * kRunRecords));
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    std::lock_guard lock(mutex);
                    run.text.swap(writer.out_);
                    run.error = error;
                    run.done = true;
                }
                changed.notify_all();
            }
        };
        std::vector<std::thread> helpers;
        const auto finish = [&] {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : helpers) t.join();
        };
        helpers.reserve(wanted);  // so that starting one never moves those started
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                helpers.emplace_back(help);
            } catch (...) {
                break;  // no thread, or no memory for one: those started do the work
            }
        }
        if (helpers.empty()) return false;  // one thread, then
        try {
            for (int32_t k = 0; k < runs; ++k) {
                Run& run = slots[std::size_t(k % window)];
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return run.done; });
                }
                if (run.error) std::rethrow_exception(run.error);
                // Into this writer's text, so that the pieces are as long as
                // one thread's.
                out_ += run.text.view();
                if (out_.size() >= kModelTextPiece) HandOn();
                {
                    std::lock_guard lock(mutex);
                    run.text.clear();
                    run.done = false;
                    ++handed;
                }
                changed.notify_all();
            }
        } catch (...) {
            finish();
            throw;
        }
        finish();
        return true;
    }

    // While record `r` of `table` is written, what the records after it will
    // need is asked for: the block of the record kAhead places on; the
    // formulas of the one kFormulasAhead on, whose block is in cache by then;
    // and the formulas' texts of the one kFormulaTextsAhead on. A formula is
    // shared between records, so it and its text lie wherever it was
    // compiled, and each is a wait of its own otherwise.
    static void PrefetchAhead(const TTableImpl& table, int32_t r, const Columns& columns) {
        const int32_t count = table.count();
        if (r + kAhead < count) TRecordImpl::Prefetch(table.At(r + kAhead), columns.blockBytes);
        if (columns.formulas.empty()) return;
        if (r + kFormulasAhead < count) {
            const TRecordImpl& ahead = *table.At(r + kFormulasAhead);
            for (const auto& at : columns.formulas)
                if (const CompiledExpr* formula = ahead.StoredFormula(at)) __builtin_prefetch(formula->Address());
        }
        if (r + kFormulaTextsAhead < count) {
            const TRecordImpl& ahead = *table.At(r + kFormulaTextsAhead);
            for (const auto& at : columns.formulas)
                if (const CompiledExpr* formula = ahead.StoredFormula(at)) __builtin_prefetch(formula->Text().data());
        }
    }

    // The text made so far goes to the caller's writer, and its room is kept
    // for the next piece.
    void HandOn() {
        (*write_)(out_.view());
        out_.clear();
    }

    // The text grows by doubling unless told: once the first records of a
    // table show how long one is, room for the rest (and some to spare, since
    // later records tend to have longer numbers) spares copying the text over
    // and over.
    void MakeRoomForRest(std::size_t start, int32_t written, int32_t count) {
        if (count <= written) return;
        const double perRecord = double(out_.size() - start) / written;
        const double wanted = double(out_.size()) + perRecord * (count - written) * 1.25;
        if (wanted < double(std::numeric_limits<std::size_t>::max() / 2)) out_.reserve(std::size_t(wanted));
    }

    void WriteFieldDef(const FieldSchema& f, const TPlace& tablePlace) {
        const TPlace place = TPlace::Named(&tablePlace, "field", f.name);
        const char* type = TypeNameOf(f.dataType);
        if (!type)
            throw EDQEFileError(Prefix(source_) + ": " + place.str() + ": unknown data type " +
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

    void WriteDetailDef(const FieldSchema& f, const TPlace& place) {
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

    // The columns of a table's records, made once per table schema rather
    // than once per record, with the places of their values in the records
    // of `def` (the nested tables of one field share theirs). Calculated
    // fields are not written. Every name was already written (and so
    // converted) with the field definitions.
    const Columns& ColumnsOf(const TableSchema& schema, const TTableDefImpl& def) {
        auto [it, made] = columns_.try_emplace(&schema);
        Columns& columns = it->second;
        if (made) {
            for (std::size_t k = 0; k < schema.fields.size(); ++k) {
                const FieldSchema& f = schema.fields[k];
                if (f.dataType == dtCalculated) continue;
                const std::size_t mark = out_.size();
                out_ += ", ";
                Text(f.name, f.name);
                out_ += ": ";
                columns.items.push_back(Column{std::string(out_.view().substr(mark)), int32_t(k), f.dataType, &f, {}});
                out_.resize(mark);
            }
        }
        if (columns.def != &def) PlaceColumns(columns, def);
        return columns;
    }

    static void PlaceColumns(Columns& columns, const TTableDefImpl& def) {
        columns.def = &def;
        columns.blockBytes = TRecordImpl::BlockBytes(def);
        columns.formulas.clear();
        for (Column& c : columns.items) {
            c.place = TRecordImpl::PlaceOf(def, c.position);
            if (c.kind == dtExpression) columns.formulas.push_back(c.place);
        }
    }

    // One record on one line; nulls are left out (a missing field is null).
    void WriteRecord(const Columns& columns, TRecordImpl& record, const TPlace& place) {
        record.CheckAlive();
        out_ += '{';
        bool first = true;
        for (const Column& c : columns.items) {
            if (!HasValue(record, c)) continue;
            out_ += std::string_view(c.key).substr(first ? kSeparator : 0);
            first = false;
            WriteValue(record, c, TPlace::Named(&place, "field", c.field->name));
        }
        out_ += '}';
    }

    // Whether the record has a value to write for the column: not null, and
    // for a nested table some records.
    static bool HasValue(const TRecordImpl& record, const Column& c) {
        switch (c.kind) {
            case dtString:
            case dtInteger:
            case dtReference:
            case dtFloat:
            case dtBoolean: return !record.StoredIsNull(c.place);
            case dtExpression: return record.StoredFormula(c.place) != nullptr;
            case dtDetail: {
                TTableImpl* detail = record.StoredDetail(c.place);
                return c.field->detail && detail && detail->RecordCount() > 0;
            }
            default: return false;
        }
    }

    // REQUIRES HasValue(record, c).
    void WriteValue(const TRecordImpl& record, const Column& c, const TPlace& place) {
        const TRecordImpl::TSlotPlace& at = c.place;
        switch (c.kind) {
            case dtString: Text(record.StoredText(at), place); break;
            case dtInteger:
            case dtReference: Integer(record.StoredInteger(at)); break;
            case dtFloat: Float(record.StoredFloat(at), place); break;
            case dtBoolean: out_ += record.StoredBoolean(at) ? "true" : "false"; break;
            case dtExpression: Text(record.StoredFormula(at)->Text(), place); break;
            case dtDetail: WriteDetail(*c.field->detail, *record.StoredDetail(at), place); break;
            default: break;
        }
    }

    void WriteDetail(const TableSchema& schema, TTableImpl& detail, const TPlace& place) {
        const Columns& columns = ColumnsOf(schema, detail.def());
        const int32_t count = detail.RecordCount();
        out_ += '[';
        for (int32_t r = 0; r < count; ++r) {
            if (r) out_ += ", ";
            PrefetchAhead(detail, r, columns);
            TRecordImpl& d = *detail.At(r);
            WriteRecord(columns, d, TPlace::Record(place, std::size_t(r), d));
        }
        out_ += ']';
    }

    void Integer(int32_t v) {
        constexpr std::size_t kRoom = 16;  // "-2147483648" and more
        char* at = out_.Room(kRoom);
        out_.EndAt(std::to_chars(at, at + kRoom, v).ptr);
    }

    // The shortest text that reads back as the same double; always with a
    // point or an exponent, so that a reader sees a fractional number.
    void Float(double d, const TPlace& place) {
        if (!std::isfinite(d))
            throw EDQEFileError(Prefix(source_) + ": " + place.str() +
                                ": a value that is not a finite number cannot be written");
        char* at = out_.Room(kShortestDoubleRoom + 2);
        char* end = ShortestDouble(at, d);
        const auto fractional = [](char c) { return c == '.' || c == 'e' || c == 'E'; };
        if (std::none_of<const char*>(at, end, fractional)) {
            *end++ = '.';
            *end++ = '0';
        }
        out_.EndAt(end);
    }

    // GBK text as a JSON string (UTF-8).
    void Text(std::string_view gbk, const TPlace& place) {
        const std::size_t plain = PlainRun<true>(gbk);
        if (plain == gbk.size()) {
            out_ += '"';
            out_ += gbk;
            out_ += '"';
            return;
        }
        if (static_cast<unsigned char>(gbk[plain]) >= 0x80) {
            // Double-byte text with nothing to escape (what is escaped is
            // ASCII, and a double-byte character's UTF-8 form holds none)
            // goes straight into the text, converted as it is checked.
            char* at = out_.Room(gbk.size() + gbk.size() / 2 + 3);
            *at = '"';
            std::memcpy(at + 1, gbk.data(), plain);
            if (char* end = text::GbkToPlainUtf8At(gbk.substr(plain), at + 1 + plain)) {
                *end = '"';
                out_.EndAt(end + 1);
                return;
            }
        }
        if (IsAscii(gbk.substr(plain))) {
            Escaped(gbk);
            return;
        }
        try {
            text::GbkToUtf8Into(gbk, utf8_);
            Escaped(utf8_);
        } catch (const ETextConversionError& e) {
            throw EDQEFileError(Prefix(source_) + ": " + place.str() + ": " + e.Message());
        }
    }

    void Escaped(std::string_view utf8) {
        out_ += '"';
        for (;;) {
            const std::size_t run = PlainRun<false>(utf8);
            out_.append(utf8.data(), run);
            if (run == utf8.size()) break;
            AppendEscapedByte(out_, static_cast<unsigned char>(utf8[run]));
            utf8.remove_prefix(run + 1);
        }
        out_ += '"';
    }

    const std::string& source_;
    const std::function<void(std::string_view)>* write_ = nullptr;  // nil: the text is kept whole
    TText out_;
    std::string utf8_;  // the last text converted from GBK
    std::unordered_map<const TableSchema*, Columns> columns_;
};

}  // namespace

std::string ModelToJsonText(const IPtr<IDQEModel>& model, const std::string& sourceName) {
    return Writer(sourceName).Write(model);
}

void ModelToJsonPieces(const IPtr<IDQEModel>& model, const std::string& sourceName,
                       const std::function<void(std::string_view piece)>& write) {
    Writer(sourceName, write).Write(model);
}

}  // namespace vorn::dqe
