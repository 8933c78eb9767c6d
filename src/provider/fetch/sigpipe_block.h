#pragma once

#include <signal.h>

// Keeps SIGPIPE from ending the program while this thread writes to a connection the peer may
// have closed (the TLS library writes with plain write()). Blocks the signal for the calling
// thread while the object lives, then discards a SIGPIPE raised meanwhile and restores the mask.
class TSigpipeBlock {
public:
    TSigpipeBlock();
    ~TSigpipeBlock();
    TSigpipeBlock(const TSigpipeBlock&) = delete;
    TSigpipeBlock& operator=(const TSigpipeBlock&) = delete;

private:
    sigset_t previousMask_;
    bool pendingBefore_ = false;
};
