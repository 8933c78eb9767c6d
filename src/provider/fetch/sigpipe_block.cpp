#include "provider/fetch/sigpipe_block.h"

#include <pthread.h>

#include <ctime>

namespace {

sigset_t sigpipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

TSigpipeBlock::TSigpipeBlock() {
    const sigset_t pipe = sigpipeOnly();
    pthread_sigmask(SIG_BLOCK, &pipe, &previousMask_);
    pendingBefore_ = sigpipePending();
}

TSigpipeBlock::~TSigpipeBlock() {
    // A SIGPIPE that was pending before, or that the caller already blocked, is not ours to take.
    if (!pendingBefore_ && sigismember(&previousMask_, SIGPIPE) != 1 && sigpipePending()) {
        const sigset_t pipe = sigpipeOnly();
        const timespec noWait{0, 0};
        sigtimedwait(&pipe, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}
