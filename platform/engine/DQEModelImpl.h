// The model and its databases. A model owns its databases, a database its
// tables; when the model goes, every database and table below it is cut off
// and dies, so references kept to them raise instead of dangling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dqe/DQE.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQENameIndex.h"
#include "platform/engine/DQETableImpl.h"

namespace vorn::dqe {

class TModelImpl;

// A database is also its own table list.
class TDatabaseImpl final : public Implements<IDQEDatabase, IDQETables> {
public:
    TDatabaseImpl(std::string name, TModelImpl* model);
    ~TDatabaseImpl() override;

    // IDQEDatabase
    std::string VORN_STDCALL Name() override;
    IPtr<IDQETables> VORN_STDCALL Tables() override;
    IPtr<IDQEModel> VORN_STDCALL Model() override;
    // IDQETables
    int32_t VORN_STDCALL Count() override;
    IPtr<IDQETable> VORN_STDCALL Items(int32_t index) override;
    IPtr<IDQETable> VORN_STDCALL FindTable(const std::string& name) override;

    void AddTable(IPtr<TTableImpl> table);
    TTableImpl* Find(std::string_view name) const;
    int32_t tableCount() const { return int32_t(tables_.size()); }
    TTableImpl* TableAt(int32_t index) const { return tables_[size_t(index)].get(); }
    const std::string& name() const { return name_; }
    TModelImpl* model() const { return model_; }
    // The model is gone: the tables die.
    void Kill();

private:
    void CheckAlive() const;

    std::string name_;
    TModelImpl* model_;
    std::vector<IPtr<TTableImpl>> tables_;
    // The first table of each name: a look-up does not scan the list, so
    // making a database of many tables stays linear.
    TNameIndex byName_;
};

class TModelImpl final : public Implements<IDQEModel, IDQEModelBrackets> {
public:
    TModelImpl();
    ~TModelImpl() override;

    int32_t VORN_STDCALL DatabaseCount() override { return int32_t(databases_.size()); }
    IPtr<IDQEDatabase> VORN_STDCALL GetDatabase(int32_t index) override;
    IPtr<IDQEDatabase> VORN_STDCALL FindDatabase(const std::string& name) override;
    IPtr<IDQETable> VORN_STDCALL OpenQuery(const std::string& sql) override;
    void VORN_STDCALL DeleteRecords(const IPtr<IDQEView>& selection) override;
    void VORN_STDCALL BeginUpdate() override { Open(TBracket::Update, updateDepth_); }
    void VORN_STDCALL EndUpdate() override;
    void VORN_STDCALL DisableEvents() override { Open(TBracket::Events, eventsDisabledDepth_); }
    void VORN_STDCALL EnableEvents() override;
    void VORN_STDCALL SetUpdateState(int32_t state) override;
    int32_t VORN_STDCALL UpdateDepth() override { return updateDepth_; }
    int32_t VORN_STDCALL EventsDisabledDepth() override { return eventsDisabledDepth_; }
    int32_t VORN_STDCALL UpdateStateDepth() override { return updateStateDepth_; }

    void AddDatabase(IPtr<TDatabaseImpl> database);
    TDatabaseImpl* Find(std::string_view name) const;
    int32_t databaseCount() const { return int32_t(databases_.size()); }
    TDatabaseImpl* DatabaseAt(int32_t index) const { return databases_[size_t(index)].get(); }
    // The first table of that name in any database; nil when none.
    TTableImpl* FindTableAnywhere(std::string_view name) const;
    const std::shared_ptr<ModelLink>& link() const { return link_; }

private:
    IPtr<IDQETable> RunQuery(const std::string& sql);
    enum class TBracket : uint8_t { Update, Events, UpdateState };
    void Open(TBracket kind, int32_t& depth);
    void Close(TBracket kind, int32_t& depth, const char* withoutOpen);

    std::shared_ptr<ModelLink> link_;
    std::vector<IPtr<TDatabaseImpl>> databases_;
    TNameIndex byName_;  // the first database of each name
    int32_t updateDepth_ = 0;
    int32_t eventsDisabledDepth_ = 0;
    int32_t updateStateDepth_ = 0;
    std::vector<TBracket> openBrackets_;  // innermost last
};

}  // namespace vorn::dqe
