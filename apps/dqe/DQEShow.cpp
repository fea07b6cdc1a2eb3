/*
 * Turns the tables of a model into aligned UTF-8 text. ShownTables walks databases and tables, and
 * AddTable fills one TShownTable per table and recurses into the detail tables of its records.
 * TableText then transposes the rows into columns, and Render measures and pads them in terminal
 * columns rather than bytes. Names stay in GBK for lookups in the model and pass through ToUtf8
 * and Printable for display. RunShow joins loading, formatting and exit codes.
 */
#include "DQEShow.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "DQEArguments.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/dqe/DQEValue.h"

namespace vorn::dqe {

namespace {

// Decodes one UTF-8 character at `i`; an invalid byte decodes as itself.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    // Needs i < s.size(), and moves i by at least one byte whatever it finds, so a loop over the
    // text ends. The bytes E4 B8 AD give length 3: 0xE4 & 0x0F is 4, then 0x138, then 0x4E2D.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3
                                                     : (c >> 3) == 0x1E   ? 4
                                                                          : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps the loop below
    // from reading past the end.
    if (length == 1 || i + std::size_t(length) > s.size()) {
        ++i;
        return c;
    }
    char32_t cp = c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((t & 0xC0) != 0x80) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (t & 0x3F);
    }
    i += std::size_t(length);
    return cp;
}

// Code points counted as two columns. DisplayWidth asks IsZeroWidth first, so a code point there
// never gets this far.
bool IsWide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
           (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

bool IsZeroWidth(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF;
}

// GBK text for the terminal; a byte with no Unicode form shows as '?'.
std::string ToUtf8(const std::string& gbk) {
    // The text is converted as a whole. Only when that throws is it rebuilt by hand, keeping ASCII
    // and putting '?' for the rest.
    try {
        return text::GbkToUtf8(gbk);
    } catch (const ETextConversionError&) {
        std::string out;
        for (std::size_t i = 0; i < gbk.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(gbk[i]);
            if (c < 0x80) {
                out += char(c);
            } else {
                out += '?';
                // The trail byte goes with its lead byte, giving one '?' per character. A trail
                // byte can lie in the ASCII range and would otherwise show as a stray letter.
                if (text::IsLeadByte(c)) ++i;
            }
        }
        return out;
    }
}

// One line per record: control characters would break the table.
std::string Printable(const std::string& utf8) {
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay whole. Byte 0x1B
    // comes out as the four characters \x1b.
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (c >= 0x20 && c != 0x7F) {
            out += char(c);
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    return out;
}

// One column of the output; width stays 0 until Render measures the header and cells.
struct Column {
    std::string header;
    bool right = false;
    std::size_t width = 0;
    std::vector<std::string> cells;
};

// Width is in terminal columns: a single CJK character is three bytes but two columns, so at width
// 6 it gets four blanks. A cell wider than the column gets none, as the unsigned subtraction would
// wrap around.
void Pad(std::string& line, const std::string& cell, std::size_t width, bool right) {
    const std::size_t w = DisplayWidth(cell);
    const std::string fill(width > w ? width - w : 0, ' ');
    line += right ? fill + cell : cell + fill;
}

void TrimRight(std::string& line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
}

// All widths must be known before the first line is written, hence the separate measuring pass.
// With no rows the result is the header and the rule alone.
std::string Render(std::vector<Column>& columns) {
    std::size_t rows = 0;
    for (Column& c : columns) {
        c.width = DisplayWidth(c.header);
        for (const std::string& cell : c.cells) c.width = std::max(c.width, DisplayWidth(cell));
        rows = std::max(rows, c.cells.size());
    }
    std::string out;
    // Takes a function that picks the text for a column, so header, rule and records share the
    // same spacing and padding.
    auto emit = [&](auto cellOf) {
        std::string line;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k) line += "  ";
            Pad(line, cellOf(columns[k]), columns[k].width, columns[k].right);
        }
        // A left-aligned last column is padded too, and this drops those blanks from the end of
        // the line.
        TrimRight(line);
        out += line + "\n";
    };
    emit([](const Column& c) { return c.header; });
    emit([](const Column& c) { return std::string(c.width, '-'); });
    for (std::size_t r = 0; r < rows; ++r)
        emit([r](const Column& c) { return r < c.cells.size() ? c.cells[r] : std::string(); });
    return out;
}

// The name must be the model's own GBK field name, not its display form. The field's kind decides
// how the value is read, and an EDQEError from any of these reads marks just this cell, so the
// rest of the table still shows.
std::string Cell(const IPtr<IDQERecord>& record, const std::string& name, int32_t kind) {
    try {
        if (kind == dtExpression)
            return record->IsNull(name) ? std::string() : Printable(ToUtf8(record->GetExpression(name)));
        if (kind == dtDetail) {
            const int32_t n = record->DetailTable(name)->RecordCount();
            return n == 0 ? std::string() : "[" + std::to_string(n) + "]";
        }
        const TDQEVariant v = record->GetValue(name);
        if (v.IsNull()) return {};
        // Floats are formatted from the number itself; other kinds go through their string form
        // and are escaped.
        if (v.GetKind() == TDQEVariant::Kind::Float) return FloatToStr(v.AsFloat());
        return Printable(ToUtf8(v.AsString()));
    } catch (const EDQEError&) {
        return "#error";  // a calculated value that cannot be computed
    }
}

// Decided by the field's type, not its values, so a calculated field is right-aligned even where
// its cell holds text such as "#error".
bool IsNumeric(int32_t kind) {
    return kind == dtReference || kind == dtInteger || kind == dtFloat || kind == dtCalculated;
}

// Relies on numeric and every row having one entry per field, as FillPropTable and FillRecords
// build them; a shorter row would be read past its end.
std::vector<Column> ColumnsOf(const TShownTable& table) {
    std::vector<Column> columns(table.fields.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        columns[k].header = table.fields[k];
        columns[k].right = table.numeric[k];
        for (const auto& row : table.rows) columns[k].cells.push_back(row[k]);
    }
    return columns;
}

// A property table as a list of its fields and their values.
void FillPropTable(const IPtr<IDQETable>& table, TShownTable& shown) {
    // Only the first record is read. A property table without one keeps the two headings and no
    // rows.
    shown.fields = {"Field", "Value"};
    shown.numeric = {false, false};
    if (table->RecordCount() == 0) return;
    IPtr<IDQERecord> record = table->Records(0);
    IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
    for (int32_t i = 0; i < defs->Count(); ++i) {
        IPtr<IDQEFieldDef> fd = defs->Items(i);
        shown.rows.push_back({Printable(ToUtf8(fd->Name())), Cell(record, fd->Name(), fd->DataType())});
    }
}

void FillRecords(const IPtr<IDQETable>& table, TShownTable& shown) {
    IPtr<IDQEFieldDefs> defs = table->TableDef()->FieldDefs();
    // The raw names are kept beside the display names, because escaping or conversion may change a
    // name and the record is looked up by the original.
    std::vector<std::pair<std::string, int32_t>> fields;
    for (int32_t i = 0; i < defs->Count(); ++i) {
        IPtr<IDQEFieldDef> fd = defs->Items(i);
        fields.emplace_back(fd->Name(), fd->DataType());
        shown.fields.push_back(Printable(ToUtf8(fd->Name())));
        shown.numeric.push_back(IsNumeric(fd->DataType()));
    }
    const int32_t count = table->RecordCount();
    shown.records = count;
    for (int32_t r = 0; r < count; ++r) {
        IPtr<IDQERecord> record = table->Records(r);
        std::vector<std::string> row;
        for (const auto& [name, kind] : fields) row.push_back(Cell(record, name, kind));
        shown.rows.push_back(std::move(row));
    }
}

// The table, then the detail tables of its records, each under its own title.
void AddTable(std::vector<TShownTable>& out, const IPtr<IDQETable>& table, const std::string& title) {
    // The table is added before its details, so the output runs depth first with each parent ahead
    // of its children.
    IPtr<IDQETableDef> def = table->TableDef();
    TShownTable shown;
    shown.title = title;
    shown.propTable = def->IsPropTable();
    if (shown.propTable) FillPropTable(table, shown);
    else FillRecords(table, shown);
    out.push_back(std::move(shown));
    IPtr<IDQEFieldDefs> defs = def->FieldDefs();
    std::vector<std::string> details;
    for (int32_t i = 0; i < defs->Count(); ++i)
        if (defs->Items(i)->DataType() == dtDetail) details.push_back(defs->Items(i)->Name());
    if (details.empty()) return;
    for (int32_t r = 0; r < table->RecordCount(); ++r) {
        IPtr<IDQERecord> record = table->Records(r);
        for (const std::string& name : details) {
            IPtr<IDQETable> detail = record->DetailTable(name);
            // Empty detail tables get no title of their own; in the parent's row their cell is
            // blank as well.
            if (detail->RecordCount() == 0) continue;
            // The title grows with each level: "DB.BidSummary" becomes "DB.BidSummary, ID 1,
            // Fees", and a table nested deeper adds another ID and field to that.
            AddTable(out, detail, title + ", ID " + std::to_string(record->ID()) + ", " + ToUtf8(name));
        }
    }
}

// Gives a heading even for an empty table, "(0 records)", and ends with a blank line that
// separates it from the next. Property tables carry no count, as FillPropTable leaves records at
// 0.
std::string TableText(const TShownTable& table) {
    std::vector<Column> columns = ColumnsOf(table);
    if (table.propTable) return table.title + " (property table)\n" + Render(columns) + "\n";
    const std::size_t count = table.records;
    return table.title + " (" + std::to_string(count) + (count == 1 ? " record)\n" : " records)\n") +
           Render(columns) + "\n";
}

}  // namespace

std::string DisplayText(const std::string& gbk) { return Printable(ToUtf8(gbk)); }

std::string Utf8Text(const std::string& gbk) { return ToUtf8(gbk); }

std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    // NextCodePoint advances i, so the loop has no step of its own.
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, i);
        if (IsZeroWidth(cp)) continue;
        width += IsWide(cp) ? 2 : 1;
    }
    return width;
}

// Goes straight to FillRecords: no title, no detail tables, and a property table is laid out as
// records too.
std::string FormatTable(const IPtr<IDQETable>& table) {
    TShownTable shown;
    FillRecords(table, shown);
    std::vector<Column> columns = ColumnsOf(shown);
    return Render(columns);
}

std::vector<TShownTable> ShownTables(const IPtr<IDQEModel>& model, const std::string& tableName) {
    std::vector<TShownTable> out;
    for (int32_t d = 0; d < model->DatabaseCount(); ++d) {
        IPtr<IDQEDatabase> db = model->GetDatabase(d);
        IPtr<IDQETables> tables = db->Tables();
        for (int32_t t = 0; t < tables->Count(); ++t) {
            IPtr<IDQETable> table = tables->Items(t);
            // The filter looks at top-level tables only. Tables of the same name in several
            // databases all match, and their detail tables come along whatever their names.
            if (!tableName.empty() && !text::SameText(table->Name(), tableName)) continue;
            AddTable(out, table, ToUtf8(db->Name()) + "." + ToUtf8(table->Name()));
        }
    }
    return out;
}

// Empty only when no table was shown, since each one brings at least a heading; RunShow depends on
// this to detect an unknown name.
std::string FormatModel(const IPtr<IDQEModel>& model, const std::string& tableName) {
    std::string out;
    for (const TShownTable& table : ShownTables(model, tableName)) out += TableText(table);
    return out;
}

int RunShow(const std::string& fileUtf8, const std::string& tableUtf8, std::ostream& out,
            std::ostream& err) {
    IPtr<IDQEModel> model = LoadModelOrReport(fileUtf8, err);
    if (!model) return 1;
    const std::optional<std::string> table = TableNameOrReport(tableUtf8, err);
    if (!table) return 1;
    const std::string text = FormatModel(model, *table);
    // Without a table name an empty text is a model that has no tables, which counts as shown.
    if (!tableUtf8.empty() && text.empty()) {
        err << fileUtf8 << ": no table \"" << tableUtf8 << "\"\n";
        return 1;
    }
    out << text;
    return 0;
}

}  // namespace vorn::dqe
