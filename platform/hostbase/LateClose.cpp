#include "platform/hostbase/LateClose.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vorn::platform {

namespace {

struct TPending {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

// Never destroyed: a closing thread may still be at work while the process
// runs its static destructors on the way out.
TPending& Pending() {
    static TPending* pending = new TPending;
    return *pending;
}

void CloseNow(int fd) {
#if !defined(_WIN32)
    ::close(fd);
#else
    (void)fd;
#endif
}

}  // namespace

void CloseLater(int fd) {
    if (fd < 0) return;
    TPending& pending = Pending();
    {
        std::lock_guard lock(pending.mutex);
        ++pending.count;
    }
    auto close = [fd, &pending] {
        CloseNow(fd);
        std::lock_guard lock(pending.mutex);
        if (--pending.count == 0) pending.done.notify_all();
    };
    try {
        std::thread(close).detach();
    } catch (const std::system_error&) {
        close();
    }
}

void WaitForLateCloses() {
    TPending& pending = Pending();
    std::unique_lock lock(pending.mutex);
    pending.done.wait(lock, [&] { return pending.count == 0; });
}

}  // namespace vorn::platform
