#include "platform/hostbase/LateClose.h"

#include <atomic>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace vorn::platform {

namespace {

// The descriptors handed on and not yet closed. No lock: the scenario host
// forks its runs at any call, and a lock a closing thread held at that moment
// would stay taken for good in the child.
std::atomic<int> gPending{0};

#if !defined(_WIN32)
void Closed() {
    if (gPending.fetch_sub(1) == 1) gPending.notify_all();
}

// A forked child has none of the closing threads: it has nothing pending (the
// descriptors it inherited close when it ends).
[[maybe_unused]] const bool gForkHandled = [] {
    ::pthread_atfork(nullptr, nullptr, [] { gPending.store(0); });
    return true;
}();
#endif

}  // namespace

void CloseLater(int fd) {
    if (fd < 0) return;
#if defined(_WIN32)
    ::_close(fd);  // no save hands one on here (see FileUtils.cpp)
#else
    gPending.fetch_add(1);
    const auto close = [fd] {
        ::close(fd);
        Closed();
    };
    try {
        std::thread(close).detach();
    } catch (const std::system_error&) {
        close();
    }
#endif
}

void WaitForLateCloses() {
    for (int pending = gPending.load(); pending != 0; pending = gPending.load()) gPending.wait(pending);
}

}  // namespace vorn::platform
