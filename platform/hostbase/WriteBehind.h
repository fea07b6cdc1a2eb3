// Writing a file's pieces on a thread of its own while the caller makes the
// next one, so the disk is at work while a large save is still making its
// text. A file of one piece is written by the caller, with no thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vorn::platform {

class TWriteBehind {
public:
    // `write` writes one piece and tells whether it could; it is called for
    // one piece at a time, in order, the first on the caller's thread.
    explicit TWriteBehind(std::function<bool(std::string_view piece)> write);
    // Finishes (waits for the pieces handed on).
    ~TWriteBehind();
    TWriteBehind(const TWriteBehind&) = delete;
    TWriteBehind& operator=(const TWriteBehind&) = delete;

    // Hands a piece on (copied, the caller's storage is free again at once);
    // waits while the piece before the last is still being written. After a
    // failed write the pieces are dropped. Raises nothing but std::bad_alloc
    // and what starting a thread raises (std::system_error).
    void Add(std::string_view piece);
    // Waits until every piece handed on is written, or a write failed; true
    // when all were written. Further calls give the same.
    bool Finish();

private:
    void Run();

    std::function<bool(std::string_view)> write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string next_;     // the piece waiting for the thread
    bool waiting_ = false;  // next_ holds a piece
    bool closing_ = false;
    bool first_ = true;     // no piece handed on yet
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace vorn::platform
