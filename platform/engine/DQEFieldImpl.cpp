#include "platform/engine/DQEFieldImpl.h"

#include "platform/engine/DQERecordImpl.h"
#include "platform/engine/DQETableDefImpl.h"

#include <new>

#include "platform/engine/DQEThreadCaches.h"

// The address sanitizer must see every field object freed, to catch a use
// after the last Release.
#define VORN_FIELD_FREE_LIST (!VORN_ADDRESS_SANITIZER)

namespace vorn::dqe {

namespace {

#if VORN_FIELD_FREE_LIST
// Freed field objects of this thread, at most kMaxFree of them. Plain data,
// so that a field object released while the thread (or the process) ends
// still finds it; the drain gives the memory back then and keeps nothing
// after. One thread-local access per operation (VORN_TLS_MODEL).
constexpr std::size_t kMaxFree = 64;
struct FreeBlock {
    FreeBlock* next;
};
struct FreeList {
    FreeBlock* head;
    std::size_t count;
    bool armed;   // the drain is registered for this thread
    bool closed;  // the thread is ending
};
thread_local FreeList tFree VORN_TLS_MODEL = {nullptr, 0, false, false};

struct FreeListDrain {
    ~FreeListDrain() {
        FreeList& list = tFree;
        list.closed = true;
        while (FreeBlock* b = list.head) {
            list.head = b->next;
            ::operator delete(b);
        }
        list.count = 0;
    }
};
thread_local FreeListDrain tFreeDrain;

void* TakeFree() {
    FreeList& list = tFree;
    FreeBlock* b = list.head;
    if (!b) return nullptr;
    list.head = b->next;
    --list.count;
    return b;
}

bool KeepFree(void* p) {
    FreeList& list = tFree;
    if (list.closed || list.count >= kMaxFree) return false;
    if (!list.armed) {
        list.armed = true;
        static_cast<void>(&tFreeDrain);  // its first use registers it
    }
    list.head = new (p) FreeBlock{list.head};
    ++list.count;
    return true;
}
#endif

}  // namespace

void* TFieldImpl::operator new(std::size_t size) {
#if VORN_FIELD_FREE_LIST
    if (size == sizeof(TFieldImpl))
        if (void* p = TakeFree()) return p;
#endif
    return ::operator new(size);
}

void TFieldImpl::operator delete(void* p, std::size_t size) noexcept {
#if VORN_FIELD_FREE_LIST
    if (size == sizeof(TFieldImpl) && KeepFree(p)) return;
#endif
    ::operator delete(p, size);
}

TFieldImpl::TFieldImpl(TRecordImpl* record, int32_t index) : record_(record), index_(index) {}

std::string TFieldImpl::Name() { return record_->FieldDefAt(index_).name(); }

int32_t TFieldImpl::DataType() { return record_->FieldDefAt(index_).kind(); }

IPtr<IDQEFieldDef> TFieldImpl::FieldDef() {
    return IPtr<IDQEFieldDef>(&record_->FieldDefAt(index_));
}

IPtr<IDQERecord> TFieldImpl::Record() {
    record_->CheckAlive();
    return IPtr<IDQERecord>(record_.get());
}

TDQEVariant TFieldImpl::Value() { return record_->ValueAt(index_); }

void TFieldImpl::SetValue(const TDQEVariant& value) { record_->SetValueAt(index_, value); }

std::string TFieldImpl::AsString() { return record_->ValueAt(index_).AsString(); }

int32_t TFieldImpl::AsInteger() { return record_->ValueAt(index_).AsInteger(); }

double TFieldImpl::AsFloat() { return record_->ValueAt(index_).AsFloat(); }

bool TFieldImpl::AsBoolean() { return record_->ValueAt(index_).AsBoolean(); }

std::string TFieldImpl::Expression() { return record_->ExpressionAt(index_); }

bool TFieldImpl::IsNull() { return record_->IsNullAt(index_); }

void TFieldImpl::SetAsString(const std::string& value) {
    record_->SetValueAt(index_, TDQEVariant(value));
}

void TFieldImpl::SetAsInteger(int32_t value) { record_->SetValueAt(index_, TDQEVariant(value)); }

void TFieldImpl::SetAsFloat(double value) { record_->SetValueAt(index_, TDQEVariant(value)); }

void TFieldImpl::SetAsBoolean(bool value) { record_->SetValueAt(index_, TDQEVariant(value)); }

void TFieldImpl::SetExpression(const std::string& text) { record_->SetExpressionAt(index_, text); }

void TFieldImpl::SetIsNull(bool isNull) { record_->SetIsNullAt(index_, isNull); }

IPtr<IDQERecord> TFieldImpl::LinkedRecord() { return record_->LinkedRecordAt(index_); }

}  // namespace vorn::dqe
