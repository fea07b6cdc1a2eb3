// Test support around the reference host: a fresh host per test, a scratch
// folder for files, and a small bid model built in code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/GBKText.h"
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
        auto u8 = dir_.u8string();
        gbk_ = text::IncludeTrailingPathDelimiter(text::Utf8ToGbk(std::string(u8.begin(), u8.end())));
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
    return model->FindDatabase("DB")->Tables()->FindTable("BidNode");
}

// A node below `parent` (nil: a root without PID).
inline IPtr<IDQERecord> AddNode(const IPtr<IDQEModel>& model, int32_t id, const IPtr<IDQERecord>& parent,
                                const std::string& name, int32_t nodeType) {
    std::vector<std::pair<std::string, TDQEVariant>> values = {
        {"ID", id}, {"NodeName", name}, {"NodeType", nodeType}};
    if (parent) values.push_back({"PID", parent->ID()});
    return AddRecord(BidNodes(model), values);
}

}  // namespace vorn::testing
