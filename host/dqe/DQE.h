// The data-model engine's interfaces.
//
// A model holds databases, a database a list of tables, a table ordered
// records whose integer key field is the record's ID. Lookups give nil when
// nothing is found; FieldByName raises for a missing field. All text is GBK.
// Names of databases, tables and fields compare without regard to case.
//
// Ownership runs downwards only: a model owns its databases, a database its
// tables, a table its records. The back-links (record to table, table to
// database and model) do not own, so a record or table kept after its
// container is gone (deleted, cleared, model released) raises EDQEError when
// called, instead of touching freed memory.
//
// Implemented by the reference engine, platform/engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/InterfaceCore.h"
#include "host/dqe/DQEValue.h"

namespace vorn {

struct IDQEModel;
struct IDQEDatabase;
struct IDQETables;
struct IDQETable;
struct IDQETableDef;
struct IDQEFieldDefs;
struct IDQEFieldDef;
struct IDQECalcDef;
struct IDQERecord;
struct IDQEField;
struct IDQEView;

// Field kinds (IDQEFieldDef::DataType).
enum TDQEDataType : int32_t {
    dtString = 0,
    dtReference = 1,   // an ID of a record of the table LinkTableName names
    dtInteger = 2,
    dtFloat = 3,
    dtExpression = 4,  // a formula over cost-code variables; value computed
    dtCalculated = 5,  // computed from the record's own fields; read-only
    dtBoolean = 6,
    dtDetail = 7,      // a nested table per record (DetailTable)
};

struct IDQEModel : IInterface {
    VORN_INTERFACE_ID("{7FEFF81C-F366-4A08-B788-61E4DC027401}");
    // The number of databases; it never changes once the model is made.
    virtual int32_t VORN_STDCALL DatabaseCount() = 0;
    // The database at index (0-based, in the model's order); nil when index
    // is out of range.
    virtual IPtr<IDQEDatabase> VORN_STDCALL GetDatabase(int32_t index) = 0;
    // By name, without regard to case; nil when absent.
    virtual IPtr<IDQEDatabase> VORN_STDCALL FindDatabase(const std::string& name) = 0;
    // A read-only query: SELECT * | f1, f2 FROM table [WHERE condition]
    // [ORDER BY keys]. Gives a new table, not part of any database, whose
    // records keep their IDs; nil when the model has no table of that name.
    // Any other statement, or text that does not parse, raises EDQEExprError.
    // The table is searched in every database (first match). The result has
    // the selected fields, the key field first when it was not selected; a
    // calculated field whose inputs were not all selected becomes a float
    // field holding the value at query time. Its references and formula
    // variables are looked up in the model's databases; its Model() raises
    // once the model is gone, its own records stay usable. An unknown field
    // raises EDQEExprError at its position. ORDER BY is stable. Memory
    // running out raises EDQEError quoting the query.
    virtual IPtr<IDQETable> VORN_STDCALL OpenQuery(const std::string& sql) = 0;
    // Deletes every record of the selection (any view, a table included) from
    // its table; records already gone are skipped, nil deletes nothing.
    // Records of another model or of a property table raise EDQEError,
    // before anything is deleted.
    virtual void VORN_STDCALL DeleteRecords(const IPtr<IDQEView>& selection) = 0;

    // Brackets around a batch of changes, strictly nested: the three kinds
    // share one nesting. Opening always succeeds; a close without a matching
    // open, or one that would close its kind while a bracket opened later is
    // still open, raises EDQEError and changes nothing.
    virtual void VORN_STDCALL BeginUpdate() = 0;
    virtual void VORN_STDCALL EndUpdate() = 0;
    virtual void VORN_STDCALL DisableEvents() = 0;
    virtual void VORN_STDCALL EnableEvents() = 0;
    // 1 opens an update-state bracket, 2 closes it (EDQEError without an open
    // one); any other value raises EDQEError.
    virtual void VORN_STDCALL SetUpdateState(int32_t state) = 0;
};

// Every operation raises EDQEError once the model is gone.
struct IDQEDatabase : IInterface {
    VORN_INTERFACE_ID("{E1CDAA44-210A-4406-A9A0-123A9DCD84B8}");
    // As the model names it ("DB", "BusinessDB", ...).
    virtual std::string VORN_STDCALL Name() = 0;
    // The database's tables; never nil.
    virtual IPtr<IDQETables> VORN_STDCALL Tables() = 0;
    // The model holding the database; never nil.
    virtual IPtr<IDQEModel> VORN_STDCALL Model() = 0;
};

// Every operation raises EDQEError once the database is gone.
struct IDQETables : IInterface {
    VORN_INTERFACE_ID("{A0AF0ECD-41D0-4598-82BD-967B61BDCE19}");
    // The number of tables.
    virtual int32_t VORN_STDCALL Count() = 0;
    // The table at index, in the model's order; EDQEError when index is out
    // of range.
    virtual IPtr<IDQETable> VORN_STDCALL Items(int32_t index) = 0;
    // By name, without regard to case; nil when absent.
    virtual IPtr<IDQETable> VORN_STDCALL FindTable(const std::string& name) = 0;
};

// A list of records: a whole table, a filtered view of one, or a selection.
// Every operation raises EDQEError once the table is gone.
struct IDQEView : IInterface {
    VORN_INTERFACE_ID("{C34938D3-9925-4131-90DF-3FAAB856ECA6}");
    // The number of records the view holds now.
    virtual int32_t VORN_STDCALL RecordCount() = 0;
    // The record at index; EDQEError when index is out of range.
    virtual IPtr<IDQERecord> VORN_STDCALL Records(int32_t index) = 0;
    // The table the records belong to; never nil.
    virtual IPtr<IDQETable> VORN_STDCALL ViewTable() = 0;
};

using TDQEViewDynArray = std::vector<IPtr<IDQEView>>;

// Every operation raises EDQEError once the table is gone (its database or
// its owner record with it).
struct IDQETable : IInterface {
    VORN_INTERFACE_ID("{5FB3A0FD-FB74-4AB3-A002-2D8C8AC71CE0}");
    // The table's name, as its definition gives it.
    virtual std::string VORN_STDCALL Name() = 0;
    // The number of records; always 1 for a property table.
    virtual int32_t VORN_STDCALL RecordCount() = 0;
    // The record at index (0-based position); EDQEError when index is out of
    // range.
    virtual IPtr<IDQERecord> VORN_STDCALL Records(int32_t index) = 0;
    // A record with the table's fields and default values, not yet in the table.
    // Every value is null, the key included. The record keeps this table
    // alive until it is appended; it can go into this table only.
    virtual IPtr<IDQERecord> VORN_STDCALL NewRecord() = 0;
    // Adds a new record (from NewRecord) at the end. A null key gets a fresh
    // ID; a key that another record has is refused with EDQEError and the
    // table is unchanged. A fresh ID is one more than the highest ID the table
    // has ever held (deleting and Clear do not lower it), at least 1. A record
    // of another table, one already in a table, a dead one, nil, and any
    // record for a property table are refused too.
    virtual void VORN_STDCALL AppendRecord(const IPtr<IDQERecord>& record) = 0;
    // The same at `position`; a position at or past the end appends, a
    // negative one inserts first.
    virtual void VORN_STDCALL InsertRecord(int32_t position, const IPtr<IDQERecord>& record) = 0;
    // Deletes every record; each one is dead afterwards, views are empty.
    // A property table refuses with EDQEError (it keeps its one record).
    virtual void VORN_STDCALL Clear() = 0;
    // Constant time; nil when absent.
    virtual IPtr<IDQERecord> VORN_STDCALL FindRecordByID(int32_t id) = 0;
    // The first record whose fields (names separated by ";") equal the values
    // (exact comparison, see TDQEVariant); nil when none. Formula and
    // calculated fields compare their computed values. A count mismatch, an
    // empty list or an unknown field raises EDQEError.
    virtual IPtr<IDQERecord> VORN_STDCALL Locate(const std::string& fields,
                                                 const TDQEVariantArray& values) = 0;
    // The records that satisfy a filter condition, kept in step with the table.
    // Names are the table's fields (unknown: EDQEExprError at the name);
    // empty text selects every record. The view is worked out again whenever
    // this table has changed (records, values, order) since it was last read;
    // a change elsewhere (a formula's variables) does not count. Text that
    // does not parse raises EDQEExprError.
    virtual IPtr<IDQEView> VORN_STDCALL CreateView(const std::string& filter) = 0;
    // The records that satisfy the condition now (a fixed selection, in table
    // order); records deleted since leave it. Raises as CreateView does.
    virtual IPtr<IDQEView> VORN_STDCALL SelectRecords(const std::string& condition) = 0;
    // Stable sort by keys separated by ";"; "@Tag" is the record's tag. A key
    // may end in " DESC" (or " ASC"). Values compare with TDQEVariant::Compare,
    // formula fields by their computed values. An unknown field or a detail
    // field raises EDQEError and leaves the order unchanged; no keys leave it
    // unchanged too.
    virtual void VORN_STDCALL Sort(const std::string& keys) = 0;
    // Appends a copy of every record of source (same-named fields). The copy
    // keeps the source ID when this table has no record with it, otherwise it
    // gets a fresh one. Formulas travel as text (checked against this table's
    // variables), nested tables are copied, calculated fields are not written.
    // A table appended to itself copies each record once. A nil or dead
    // source, or a property table as destination, raises EDQEError before
    // anything is copied; a formula naming a variable this table lacks
    // (EDQEExprError) or a value that does not convert (EConvertError) stops
    // the copy there, the records copied before it stay.
    virtual void VORN_STDCALL AppendRecordsFrom(const IPtr<IDQETable>& source) = 0;
    // The table's definition; never nil.
    virtual IPtr<IDQETableDef> VORN_STDCALL TableDef() = 0;
    // The model the table belongs to; EDQEError once the model is gone.
    virtual IPtr<IDQEModel> VORN_STDCALL Model() = 0;
    // nil for a query result or a detail table. A detail table looks up
    // references and variables in its owner record's database (a reference
    // to its own name finds the detail table itself).
    virtual IPtr<IDQEDatabase> VORN_STDCALL Database() = 0;
};

// A table's shape. A definition never changes once the model is made, and
// one already obtained stays usable after its table is gone.
struct IDQETableDef : IInterface {
    VORN_INTERFACE_ID("{4984BFAC-C0A4-422B-9B72-54DBE690BBA2}");
    // The table's name.
    virtual std::string VORN_STDCALL Name() = 0;
    // The integer field holding each record's ID (usually "ID"); always one
    // of FieldDefs.
    virtual std::string VORN_STDCALL KeyFieldName() = 0;
    // True when the table holds one record of settings (IDQEPropTable).
    virtual bool VORN_STDCALL IsPropTable() = 0;
    // The fields, the key field among them; never nil.
    virtual IPtr<IDQEFieldDefs> VORN_STDCALL FieldDefs() = 0;
    // Never nil; its Name is empty when the table has no calculation definition.
    virtual IPtr<IDQECalcDef> VORN_STDCALL CalcDef() = 0;
};

struct IDQEFieldDefs : IInterface {
    VORN_INTERFACE_ID("{00054742-EEE3-4394-8099-8959C99BA9BA}");
    // The number of fields.
    virtual int32_t VORN_STDCALL Count() = 0;
    // The field at index, in the record's order; EDQEError when index is out
    // of range.
    virtual IPtr<IDQEFieldDef> VORN_STDCALL Items(int32_t index) = 0;
    // By name without regard to case (an exact match first); -1 when absent.
    virtual int32_t VORN_STDCALL IndexOf(const std::string& name) = 0;
    // The same lookup, giving the definition; nil when absent.
    virtual IPtr<IDQEFieldDef> VORN_STDCALL FindFieldDef(const std::string& name) = 0;
};

struct IDQEFieldDef : IInterface {
    VORN_INTERFACE_ID("{4F3F53B8-147A-430D-B849-C2E6CE853B23}");
    // The field's name, as the table's definition spells it.
    virtual std::string VORN_STDCALL Name() = 0;
    // One of TDQEDataType.
    virtual int32_t VORN_STDCALL DataType() = 0;
    // As the model declares it; the record setters do not check it.
    virtual bool VORN_STDCALL Required() = 0;
    // dtCalculated: the formula over the record's fields; empty otherwise.
    virtual std::string VORN_STDCALL Formula() = 0;
    // dtDetail: the nested table's definition; nil otherwise.
    virtual IPtr<IDQETableDef> VORN_STDCALL DetailDef() = 0;
};

// Answered by the definition of a reference field (dtReference) only.
struct IDQELinkFieldDef : IInterface {
    VORN_INTERFACE_ID("{F6E657F8-8A94-43D5-BBB3-824E2E0E4DB2}");
    // The table the field's IDs point into; never empty.
    virtual std::string VORN_STDCALL LinkTableName() = 0;
};

struct IDQECalcDef : IInterface {
    VORN_INTERFACE_ID("{B734654D-A51D-47B6-A2F2-BAE337B9C036}");
    // The calculation definition's name; empty when the table has none.
    virtual std::string VORN_STDCALL Name() = 0;
};

// Value access shared by records and property tables; by field name.
// Getters on a null value give 0, 0.0, False or "" (TDQEVariant). Setting ""
// into a non-text field makes it null. A missing name raises EDQEError.
//
// A value is converted to the field's kind when set (text parsed, a float
// rounded into an integer field); text that does not convert raises
// EConvertError naming the field, and the old value stays. A getter whose
// value has no form of the asked kind (text "abc" as an integer) raises
// EConvertError. Kinds in detail:
//   - formula (dtExpression): GetValue and the getters give the computed
//     value (a float; null without a formula), so GetAsString is
//     FloatToStr of it; GetExpression the formula text. SetAsString and
//     SetValue set the formula (a number becomes the formula of its text).
//     The field definition names the formula's variable source: a table of
//     the same database whose records are the variables, each named by the
//     text of its name field ("Code" unless the definition says otherwise;
//     names compared without regard to case) and worth the number in its
//     value field ("Amount" unless said otherwise). Without a variable table
//     a formula may hold numbers only. Evaluation raises EDQEError for a
//     variable that has gone, a division by zero, or a formula that needs
//     its own value.
//   - calculated (dtCalculated): computed from the record's own fields; never
//     null; every setter raises EDQEError.
//   - detail (dtDetail): GetValue is null, IsNull false, setters raise; the
//     nested table is DetailTable.
//   - GetExpression of any other field gives its value as text;
//     SetExpression there sets the value from text, as SetAsString does.
//   - SetIsNull(false) on a null field stores the kind's zero ("", 0, 0.0,
//     False; the formula "0").
// The key of a record in a table cannot become null, nor another record's
// ID (EDQEError). Once deleted, or once its table is cleared or gone, every
// call on a record (and on its field objects) raises EDQEError.
struct IDQERecord : IInterface {
    VORN_INTERFACE_ID("{B88F6897-3F9C-448B-ABB9-705AFFAFA52C}");
    // The key field's value; 0 while a new record's key is null.
    virtual int32_t VORN_STDCALL ID() = 0;
    // Position in its table; -1 for a record not (yet) in it.
    virtual int32_t VORN_STDCALL Index() = 0;
    // The table the record is in, or (a new record) the one it was made for.
    virtual IPtr<IDQETable> VORN_STDCALL Table() = 0;
    // Removes the record from its table; the record is dead afterwards (a
    // new record simply dies). The record of a property table raises
    // EDQEError and stays.
    virtual void VORN_STDCALL Delete() = 0;
    // Takes the values of the same-named fields of source (the key included,
    // unless that would duplicate another record's ID: then the key stays).
    // A null source key leaves the key of a record in a table alone;
    // calculated and detail fields are left out; formulas travel as text.
    // Assigning a record to itself changes nothing; nil raises EDQEError.
    virtual void VORN_STDCALL Assign(const IPtr<IDQERecord>& source) = 0;

    // The number of fields, the key field included.
    virtual int32_t VORN_STDCALL FieldCount() = 0;
    // A field object for the field at index; EDQEError when out of range.
    virtual IPtr<IDQEField> VORN_STDCALL Fields(int32_t index) = 0;
    // A field object by name; nil when the table has no such field.
    virtual IPtr<IDQEField> VORN_STDCALL FindField(const std::string& name) = 0;
    // The same; REQUIRES: the field exists (else EDQEError).
    virtual IPtr<IDQEField> VORN_STDCALL FieldByName(const std::string& name) = 0;

    // The field's value as the field holds it (computed for formula and
    // calculated fields); null when unset.
    virtual TDQEVariant VORN_STDCALL GetValue(const std::string& name) = 0;
    // Stores value converted to the field's kind; null makes the field null.
    virtual void VORN_STDCALL SetValue(const std::string& name, const TDQEVariant& value) = 0;
    // The value as text; "" for null.
    virtual std::string VORN_STDCALL GetAsString(const std::string& name) = 0;
    // Stores text, parsed for a non-text field; "" makes a non-text field null.
    virtual void VORN_STDCALL SetAsString(const std::string& name, const std::string& value) = 0;
    // The value as an integer (a float rounded half away from zero); 0 for null.
    virtual int32_t VORN_STDCALL GetAsInteger(const std::string& name) = 0;
    // Stores an integer; a text field holds its decimal text.
    virtual void VORN_STDCALL SetAsInteger(const std::string& name, int32_t value) = 0;
    // The value as a float; 0.0 for null.
    virtual double VORN_STDCALL GetAsFloat(const std::string& name) = 0;
    // Stores a float; an integer field holds it rounded.
    virtual void VORN_STDCALL SetAsFloat(const std::string& name, double value) = 0;
    // The value as a Boolean (a number is True unless 0); False for null.
    virtual bool VORN_STDCALL GetAsBoolean(const std::string& name) = 0;
    // Stores a Boolean; a text field holds "True" or "False".
    virtual void VORN_STDCALL SetAsBoolean(const std::string& name, bool value) = 0;
    // Formula text of an expression field; "" when it has no formula.
    virtual std::string VORN_STDCALL GetExpression(const std::string& name) = 0;
    // Raises EDQEExprError for text that does not parse or names an unknown
    // variable; the field keeps its old formula then. Empty text makes it null.
    virtual void VORN_STDCALL SetExpression(const std::string& name, const std::string& text) = 0;
    // Whether the field holds no value (an expression field: no formula).
    virtual bool VORN_STDCALL IsNull(const std::string& name) = 0;
    // True makes the field null; false gives a null field its kind's zero
    // and leaves a value alone.
    virtual void VORN_STDCALL SetIsNull(const std::string& name, bool isNull) = 0;
    // The record a reference field points to. "~F" names the record of the
    // same table whose ID is the value of field F ("~PID": the parent).
    // The referenced table is looked up in the table's own database; nil when
    // the value is null or no such record (or table) exists. A name without
    // "~" that is not a reference field raises EDQEError.
    virtual IPtr<IDQERecord> VORN_STDCALL GetLinkedRecord(const std::string& name) = 0;
    // The nested table of a detail field, made on first use and owned by the
    // record: it dies (its calls raise) when the record does. A field that
    // is not a detail field raises EDQEError.
    virtual IPtr<IDQETable> VORN_STDCALL DetailTable(const std::string& name) = 0;
    // A free integer for the caller, 0 at first; Sort's "@Tag" key. Not
    // saved with the model.
    virtual int32_t VORN_STDCALL GetTag() = 0;
    virtual void VORN_STDCALL SetTag(int32_t tag) = 0;
};

// One field of one record, made on demand; it behaves as the record's
// by-name access does and keeps the record alive (not the other way round).
// Every operation raises EDQEError once the record is dead.
struct IDQEField : IInterface {
    VORN_INTERFACE_ID("{8FEF2054-94F2-4BDC-9CC0-4001E82C4961}");
    // The field's name, as the table's definition spells it.
    virtual std::string VORN_STDCALL Name() = 0;
    // One of TDQEDataType.
    virtual int32_t VORN_STDCALL DataType() = 0;
    // The field's definition; never nil.
    virtual IPtr<IDQEFieldDef> VORN_STDCALL FieldDef() = 0;
    // The record the field belongs to; never nil.
    virtual IPtr<IDQERecord> VORN_STDCALL Record() = 0;
    // As IDQERecord::GetValue, GetAsString, ... of this field.
    virtual TDQEVariant VORN_STDCALL Value() = 0;
    virtual void VORN_STDCALL SetValue(const TDQEVariant& value) = 0;
    virtual std::string VORN_STDCALL AsString() = 0;
    virtual int32_t VORN_STDCALL AsInteger() = 0;
    virtual double VORN_STDCALL AsFloat() = 0;
    virtual bool VORN_STDCALL AsBoolean() = 0;
    virtual std::string VORN_STDCALL Expression() = 0;
    virtual bool VORN_STDCALL IsNull() = 0;
    virtual void VORN_STDCALL SetAsString(const std::string& value) = 0;
    virtual void VORN_STDCALL SetAsInteger(int32_t value) = 0;
    virtual void VORN_STDCALL SetAsFloat(double value) = 0;
    virtual void VORN_STDCALL SetAsBoolean(bool value) = 0;
    virtual void VORN_STDCALL SetExpression(const std::string& text) = 0;
    virtual void VORN_STDCALL SetIsNull(bool isNull) = 0;
    // The record a reference field points to, as GetLinkedRecord of its
    // name; nil when none; EDQEError for a field that is not a reference.
    virtual IPtr<IDQERecord> VORN_STDCALL LinkedRecord() = 0;
};

// A table of one record of settings, reached by field directly on the table.
// The record exists from the start and cannot be deleted; only property
// tables answer this interface. Each operation does what the same-named
// operation of IDQERecord does on that record, and raises as it does.
struct IDQEPropTable : IInterface {
    VORN_INTERFACE_ID("{98F8C677-36C2-4329-BF7A-EFA949210553}");
    virtual int32_t VORN_STDCALL FieldCount() = 0;
    // EDQEError when index is out of range.
    virtual IPtr<IDQEField> VORN_STDCALL Fields(int32_t index) = 0;
    // nil when the table has no such field.
    virtual IPtr<IDQEField> VORN_STDCALL FindField(const std::string& name) = 0;
    // REQUIRES: the field exists (else EDQEError).
    virtual IPtr<IDQEField> VORN_STDCALL FieldByName(const std::string& name) = 0;
    virtual std::string VORN_STDCALL GetAsString(const std::string& name) = 0;
    virtual void VORN_STDCALL SetAsString(const std::string& name, const std::string& value) = 0;
    virtual int32_t VORN_STDCALL GetAsInteger(const std::string& name) = 0;
    virtual void VORN_STDCALL SetAsInteger(const std::string& name, int32_t value) = 0;
    virtual double VORN_STDCALL GetAsFloat(const std::string& name) = 0;
    virtual bool VORN_STDCALL GetAsBoolean(const std::string& name) = 0;
    virtual void VORN_STDCALL SetAsBoolean(const std::string& name, bool value) = 0;
};

}  // namespace vorn
