// Restore-on-exit: one guard per saved value or opened bracket, declared in
// the order of setting, so the restoring steps run in reverse order on every
// path, by construction.
#pragma once

#include <exception>
#include <utility>

namespace vorn {

// Runs its action when it goes out of scope. An error of the action reaches
// the caller when the scope is left normally; while another error is already
// on its way out, the action's own error is dropped, so the first error is
// the one reported and the guards still to run do run.
template <class Action>
class TScopeExit {
public:
    explicit TScopeExit(Action action)
        : action_(std::move(action)), pendingAtStart_(std::uncaught_exceptions()) {}
    ~TScopeExit() noexcept(false) {
        if (std::uncaught_exceptions() == pendingAtStart_) {
            action_();
            return;
        }
        try {
            action_();
        } catch (...) {
        }
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    Action action_;
    int pendingAtStart_;
};

}  // namespace vorn
