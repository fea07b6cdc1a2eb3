/*
 * Keeps one observer for the process in a function-local static, which SetFileObserver swaps and
 * NotifyFileObserver calls directly, on the reporting thread.
 */
#include "platform/hostbase/FileObserver.h"

#include <utility>

namespace vorn::platform {

namespace {
TFileObserver& Observer() {
    static TFileObserver observer;
    return observer;
}
}  // namespace

TFileObserver SetFileObserver(TFileObserver observer) {
    return std::exchange(Observer(), std::move(observer));
}

void NotifyFileObserver(TFileEvent event, const std::string& gbkPath) {
    if (Observer()) Observer()(event, gbkPath);
}

}  // namespace vorn::platform
