// Small helpers shared by the test programs: a live-object guard, GBK text
// and paths, the message of what a call raises, terse schema builders, table
// lookups and the check of an assertion failure.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/core/InterfaceCore.h"
#include "platform/engine/DQEEngine.h"

namespace vorn::testing {

// Derive a fixture from this to check that every interface obtained in the
// test has been released when it ends.
class LiveObjectTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = LiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(LiveObjectCount(), liveAtStart_) << "interfaces leaked"; }

private:
    int32_t liveAtStart_ = 0;
};

// The GBK form of UTF-8 text, so that a test can write its Chinese text
// readably.
inline std::string Gbk(const std::string& utf8) { return text::Utf8ToGbk(utf8); }

// The UTF-8 text of a path as the file system names it.
inline std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// The GBK path of a file of the import fixtures (tests/fixtures/import).
inline std::string ImportFixture(const std::string& name) {
    return Gbk(std::string(VORN_FIXTURES_DIR) + "/import/" + name);
}

// The message of the exception of kind E that `action` raises; "(no error)"
// when it returns. An exception of another kind goes on to the test.
template <class E = Exception, class F>
std::string MessageOf(F&& action) {
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    return "(no error)";
}

inline dqe::FieldSchema Field(std::string name, int32_t dataType = dtString) {
    dqe::FieldSchema f;
    f.name = std::move(name);
    f.dataType = dataType;
    return f;
}

inline dqe::FieldSchema RefField(std::string name, std::string linkTable, bool required = false) {
    dqe::FieldSchema f = Field(std::move(name), dtReference);
    f.linkTable = std::move(linkTable);
    f.required = required;
    return f;
}

inline dqe::TableSchema Table(std::string name, std::vector<dqe::FieldSchema> fields,
                              bool propTable = false) {
    dqe::TableSchema t;
    t.name = std::move(name);
    t.fields = std::move(fields);
    t.propTable = propTable;
    return t;
}

inline dqe::DatabaseSchema Database(std::string name, std::vector<dqe::TableSchema> tables) {
    return dqe::DatabaseSchema{std::move(name), std::move(tables)};
}

inline IPtr<IDQEModel> Model(std::vector<dqe::DatabaseSchema> databases) {
    return dqe::CreateModel(dqe::ModelSchema{std::move(databases)});
}

// The table `table` of the database named `database`, nil when the database
// has none of that name; the database must exist.
inline IPtr<IDQETable> TableOf(const IPtr<IDQEModel>& model, const std::string& database,
                               const std::string& table) {
    return model->FindDatabase(database)->Tables()->FindTable(table);
}

// The table `table` of the model's first database; nil when it has none.
inline IPtr<IDQETable> FirstDBTable(const IPtr<IDQEModel>& model, const std::string& table) {
    return model->GetDatabase(0)->Tables()->FindTable(table);
}

inline IPtr<IDQEPropTable> FirstDBProps(const IPtr<IDQEModel>& model, const std::string& table) {
    return As<IDQEPropTable>(FirstDBTable(model, table));
}

// The first table named `table` in the model's databases, in their order;
// nil when none has it.
inline IPtr<IDQETable> AnyDBTable(const IPtr<IDQEModel>& model, const std::string& table) {
    for (int32_t i = 0; i < model->DatabaseCount(); ++i)
        if (IPtr<IDQETable> found = model->GetDatabase(i)->Tables()->FindTable(table)) return found;
    return nullptr;
}

// Appends a record with the given field values and returns it.
// The reference engine's account of a model's brackets.
inline IPtr<dqe::IDQEModelBrackets> Brackets(const IPtr<IDQEModel>& model) {
    return As<dqe::IDQEModelBrackets>(model);
}

inline IPtr<IDQERecord> AddRecord(
    const IPtr<IDQETable>& table,
    std::vector<std::pair<std::string, TDQEVariant>> values) {
    IPtr<IDQERecord> r = table->NewRecord();
    for (auto& [name, value] : values) r->SetValue(name, value);
    table->AppendRecord(r);
    return r;
}

// The two table shapes agree in every property, detail tables included.
inline void ExpectSameTableSchema(const dqe::TableSchema& a, const dqe::TableSchema& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.keyField, b.keyField) << a.name;
    EXPECT_EQ(a.propTable, b.propTable) << a.name;
    EXPECT_EQ(a.calcDefName, b.calcDefName) << a.name;
    ASSERT_EQ(a.fields.size(), b.fields.size()) << a.name;
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const dqe::FieldSchema& x = a.fields[i];
        const dqe::FieldSchema& y = b.fields[i];
        SCOPED_TRACE(a.name + "." + x.name);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.dataType, y.dataType);
        EXPECT_EQ(x.required, y.required);
        EXPECT_EQ(x.linkTable, y.linkTable);
        EXPECT_EQ(x.formula, y.formula);
        EXPECT_EQ(x.variables.table, y.variables.table);
        EXPECT_EQ(x.variables.nameField, y.variables.nameField);
        EXPECT_EQ(x.variables.valueField, y.variables.valueField);
        ASSERT_EQ(bool(x.detail), bool(y.detail));
        if (x.detail) ExpectSameTableSchema(*x.detail, *y.detail);
    }
}

// Runs `call` and expects the assertion failure of `unitPath` at `line`,
// message included.
inline void ExpectAssertion(const std::function<void()>& call, const char* unitPath,
                            int32_t line) {
    try {
        call();
        ADD_FAILURE() << "no assertion failure; expected " << unitPath << ", line " << line;
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), kAssertionFailure);
        EXPECT_EQ(e.UnitPath(), unitPath);
        EXPECT_EQ(e.Line(), line);
        EXPECT_EQ(e.Message(), std::string("Assertion failure (") + unitPath + ", line " +
                                   std::to_string(line) + ")");
    }
}

}  // namespace vorn::testing
