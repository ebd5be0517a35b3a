#pragma once
// Helpers of the local-server suites, beside the shared ones.
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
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

// True when no such process exists any more, or it is only a zombie.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace vonu::test
