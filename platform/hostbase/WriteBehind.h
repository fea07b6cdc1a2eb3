// Writing a file's pieces on a thread of its own while the caller makes the
// next one, so the disk is at work while a large save is still making its
// text. A file of one piece is written by the caller, with no thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

    // Pieces handed on and not yet written, at most: room for the thread to
    // wait on the disk now and then without holding up the caller.
    static constexpr std::size_t kPiecesAhead = 4;

    // Hands a piece on (copied, the caller's storage is free again at once);
    // waits while kPiecesAhead pieces are waiting. After a failed write the
    // pieces are dropped. Raises nothing but std::bad_alloc and what starting
    // a thread raises (std::system_error).
    void Add(std::string_view piece);
    // Waits until every piece handed on is written, or a write failed; true
    // when all were written. Further calls give the same.
    bool Finish();

private:
    void Run();

    std::function<bool(std::string_view)> write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;  // the pieces for the thread, oldest first
    std::vector<std::string> spare_;   // written pieces' storage, to be used again
    bool closing_ = false;
    bool first_ = true;     // no piece handed on yet
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace vorn::platform
