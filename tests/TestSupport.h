// Small helpers shared by the test programs: a live-object guard, terse
// schema builders and the check of an assertion failure.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/core/Exceptions.h"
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
