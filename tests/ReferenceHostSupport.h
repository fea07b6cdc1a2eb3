// Test support around the reference host: a fresh host per test, a scratch
// folder for files, and a small bid model built in code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/referencehost/ReferenceHost.h"

namespace vorn::testing {

// A folder of its own for one test, removed afterwards; Path() is GBK.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<int> serial{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = std::filesystem::temp_directory_path() /
               ("vorn-host-" + std::to_string(stamp) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(dir_);
        gbk_ = text::IncludeTrailingPathDelimiter(Gbk(PathToUtf8(dir_)));
    }
    ~ScratchFolder() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder with a trailing delimiter, GBK.
    const std::string& Path() const { return gbk_; }
    // A GBK file name inside the folder.
    std::string File(const std::string& gbkName) const { return gbk_ + gbkName; }

private:
    std::filesystem::path dir_;
    std::string gbk_;
};

// One reference host per test; the live-object count is checked after the
// host is gone.
class ReferenceHostTest : public LiveObjectTest {
protected:
    void SetUp() override {
        LiveObjectTest::SetUp();
        host = std::make_unique<platform::TReferenceHost>();
    }
    void TearDown() override {
        host.reset();
        LiveObjectTest::TearDown();
    }

    // The texts of the events logged since position `from`.
    std::vector<std::string> LinesSince(std::size_t from) const { return host->Log().Lines(from); }

    std::unique_ptr<platform::TReferenceHost> host;
};

// The bid model's shape as far as the host helpers need it: database "DB"
// with BidNode (ID, PID -> BidNode, NodeName, NodeType).
inline IPtr<IDQEModel> BidModel() {
    return Model({Database("DB", {Table("BidNode", {RefField("PID", "BidNode"), Field("NodeName"),
                                                    Field("NodeType", dtInteger)})})});
}

inline IPtr<IDQETable> BidNodes(const IPtr<IDQEModel>& model) {
    return TableOf(model, "DB", "BidNode");
}

// A node below `parent` (nil: a root without PID).
inline IPtr<IDQERecord> AddNode(const IPtr<IDQEModel>& model, int32_t id, const IPtr<IDQERecord>& parent,
                                const std::string& name, int32_t nodeType) {
    std::vector<std::pair<std::string, TDQEVariant>> values = {
        {"ID", id}, {"NodeName", name}, {"NodeType", nodeType}};
    if (parent) values.push_back({"PID", parent->ID()});
    return AddRecord(BidNodes(model), values);
}

// A unit-project template, or a project's settings, as the new-unit-project
// path reads them: database "DB" with the property table Option (Region
// unless none is given, NormDBID, EstiType, BQLocked) and ProjectInfo, keyed
// by ProjectInfoID, whose record 1002 holds the project name in Content.
struct TemplateShape {
    std::optional<std::string> region;
    int32_t normDBID = 0;
    int32_t estiType = 2;
    std::string projectName = "Template project";
};

inline IPtr<IDQEModel> TemplateModel(const TemplateShape& shape) {
    std::vector<dqe::FieldSchema> option = {Field("NormDBID", dtInteger), Field("EstiType", dtInteger),
                                            Field("BQLocked", dtBoolean)};
    if (shape.region) option.insert(option.begin(), Field("Region"));
    dqe::TableSchema info = Table("ProjectInfo", {Field("Name"), Field("Content")});
    info.keyField = "ProjectInfoID";
    IPtr<IDQEModel> model = Model({Database("DB", {Table("Option", option, true), info})});
    IPtr<IDQEPropTable> values = FirstDBProps(model, "Option");
    if (shape.region) values->SetAsString("Region", *shape.region);
    values->SetAsInteger("NormDBID", shape.normDBID);
    values->SetAsInteger("EstiType", shape.estiType);
    IPtr<IDQETable> records = FirstDBTable(model, "ProjectInfo");
    AddRecord(records, {{"ProjectInfoID", 1001}, {"Name", "Code"}, {"Content", "T-1"}});
    AddRecord(records, {{"ProjectInfoID", 1002}, {"Name", "Name"}, {"Content", shape.projectName}});
    return model;
}

// The project name a model carries (Content of ProjectInfo record 1002).
inline std::string ProjectNameOf(const IPtr<IDQEModel>& model) {
    return FirstDBTable(model, "ProjectInfo")->FindRecordByID(1002)->GetAsString("Content");
}

inline std::string WriteTemplate(const std::string& folder, const std::string& fileName,
                                 const TemplateShape& shape) {
    const std::string path = folder + fileName;
    rqp4::SaveModelToFile(TemplateModel(shape), path);
    return path;
}

}  // namespace vorn::testing
