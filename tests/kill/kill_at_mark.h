#pragma once
// The start mark of kill_at --from-mark: a close of this descriptor number,
// which no program has open; the call fails with EBADF and changes nothing.
// Under kill_at --from-mark (KILL_AT_FROM_MARK set) the program also turns
// on the tracing stops here, for all its threads, so nothing before the mark
// is slowed by the tracer.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#define KILL_AT_MARK 0x4b494c4c
#define KILL_AT_FROM_MARK "KILL_AT_FROM_MARK"

// Every system call stops on entry (a seccomp stop) for the tracer; without
// a tracer each would fail, so only kill_at's children install it.
inline bool kill_at_trace_all(unsigned flags) {
    sock_filter trace_all = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    sock_fprog prog{1, &trace_all};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog) == 0;
}

inline void kill_at_mark() {
    if (std::getenv(KILL_AT_FROM_MARK) && !kill_at_trace_all(SECCOMP_FILTER_FLAG_TSYNC)) std::abort();
    ::close(KILL_AT_MARK);
}
