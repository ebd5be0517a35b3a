#pragma once
// The start mark of kill_at --from-mark: a close of this descriptor number,
// which no program has open; the call fails with EBADF and changes nothing.
#include <unistd.h>

#define KILL_AT_MARK 0x4b494c4c

inline void kill_at_mark() { ::close(KILL_AT_MARK); }
