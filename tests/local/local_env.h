#pragma once
// Helpers of the local-server suites, beside the shared ones.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/process.h"
#include "tests/support/env.h"
#include "tests/support/processes.h"

namespace vonu::test {

// One line from a descriptor, without its line feed (what came before the
// end of data when there is none).
inline std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Everything a descriptor gives until its end.
inline std::string read_all(platform::UniqueFd fd) {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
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

// Every living descendant of a process, found through the parents in /proc.
inline std::set<pid_t> descendants_of(pid_t root) {
    std::set<pid_t> found{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::atoi(name.c_str());
            if (!found.count(pid) && found.count(parent_of(pid))) grew = found.insert(pid).second || grew;
        }
    }
    found.erase(root);
    return found;
}

// True when nothing listens on the loopback port any more.
inline bool port_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

}  // namespace vonu::test
