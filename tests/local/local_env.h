#pragma once
// Helpers of the local-server suites, beside the shared ones.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "tests/support/env.h"

namespace vonu::test {

// One line from a descriptor, without its line feed (what came before the
// end of data when there is none).
inline std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// True when no such process exists any more, or it is only a zombie. Read
// with plain calls: a process reaped between the open and the read makes the
// read fail with ESRCH, which a stream turns into an exception.
inline bool process_gone(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return true;
    const std::string text(buf, static_cast<size_t>(n));
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace vonu::test
