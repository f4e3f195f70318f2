#include "call.h"

namespace pfhost {

namespace {

// The command the module is handling on this thread: suites have no context
// argument, so this is how they find their Host.
thread_local CommandContext *t_current = nullptr;

}  // namespace

CommandContext *CurrentContext() { return t_current; }

CommandContext *SetCurrentContext(CommandContext *ctx) {
    CommandContext *previous = t_current;
    t_current = ctx;
    return previous;
}

Call::Call(const char *operation) : ctx_(t_current) {
    record_.op = operation;
    if (ctx_ != nullptr) {
        std::lock_guard<std::mutex> lock(host().mutex);
        injection_ = host().CheckFault(record_.op);
    }
}

}  // namespace pfhost
