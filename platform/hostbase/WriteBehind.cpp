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
    changed_.wait(lock, [&] { return waiting_.size() < kPiecesAhead || failed_; });
    if (failed_) return;
    std::string copy;
    if (!spare_.empty()) {
        copy.swap(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();  // the copy is made while the thread goes on writing
    copy.assign(piece);
    lock.lock();
    waiting_.push_back(std::move(copy));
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
            if (!piece.empty()) spare_.push_back(std::move(piece));
            changed_.wait(lock, [&] { return !waiting_.empty() || closing_; });
            if (waiting_.empty()) return;
            piece = std::move(waiting_.front());
            waiting_.pop_front();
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
