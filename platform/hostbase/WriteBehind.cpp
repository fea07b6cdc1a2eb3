#include "platform/hostbase/WriteBehind.h"

#include <utility>

namespace vorn::platform {

TWriteBehind::TWriteBehind(std::function<bool(std::string_view piece)> write) : write_(std::move(write)) {}

TWriteBehind::~TWriteBehind() { Finish(); }

void TWriteBehind::Add(std::string_view piece) {
    if (failed_) return;
    if (first_) {
        // Most files are one piece: the caller writes it, and a thread starts
        // only once there is a second one to make meanwhile.
        first_ = false;
        if (!write_(piece)) failed_ = true;
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_ || failed_; });
    if (failed_) return;
    next_.assign(piece);
    waiting_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    lock.unlock();
    changed_.notify_all();
}

bool TWriteBehind::Finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return !failed_;
}

void TWriteBehind::Run() {
    std::string piece;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return waiting_ || closing_; });
            if (!waiting_) return;
            piece.swap(next_);
            waiting_ = false;
        }
        changed_.notify_all();
        if (!failed_ && !write_(piece)) {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        changed_.notify_all();
    }
}

}  // namespace vorn::platform
