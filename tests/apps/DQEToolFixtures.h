// What the dqe program's tests share: a scratch folder for model files named
// in UTF-8, the fixture model files, and small model-file texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ReferenceHostSupport.h"
#include "TestSupport.h"
#include "host/core/GBKText.h"
#include "host/dqe/DQE.h"

namespace vorn::testing {

inline std::string Utf8Of(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

inline std::filesystem::path FixturePath(const std::string& name) {
    return std::filesystem::path(VORN_FIXTURES_DIR) / "models" / name;
}

inline IPtr<IDQETable> FindTable(const IPtr<IDQEModel>& model, const std::string& name) {
    for (int32_t i = 0; i < model->DatabaseCount(); ++i)
        if (IPtr<IDQETable> t = model->GetDatabase(i)->Tables()->FindTable(name)) return t;
    return nullptr;
}

// A model file of database "DB" with the given tables.
inline std::string Doc(const std::string& tables) {
    return R"({"version": 1, "databases": [{"name": "DB", "tables": [)" + tables + "]}]}";
}

// A model file of one table "T" (a text, a number, a flag and a formula) with the given records.
inline std::string Strings(const std::string& records) {
    return Doc(R"({"name": "T", "fields": [{"name": "S", "type": "string"}, {"name": "N", "type": "integer"},
        {"name": "B", "type": "boolean"}, {"name": "E", "type": "expression"}], "records": [)" +
               records + "]}");
}

// A folder of its own per test, gone afterwards.
class DQEToolTest : public LiveObjectTest {
protected:
    // A file in the folder, named in UTF-8.
    std::filesystem::path Os(const std::string& utf8Name) const {
        const std::string utf8 = text::GbkToUtf8(folder_.Path()) + utf8Name;
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    }

private:
    ScratchFolder folder_;
};

}  // namespace vorn::testing
