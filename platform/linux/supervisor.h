#pragma once
// The supervisor mode of every executable that links the platform library:
// a ProcessTree execs /proc/self/exe with these arguments, and a constructor
// that runs before main turns that copy into the supervisor.
//   argv: supervisor_name supervise_flag PARENT_PID CWD PROGRAM ARGS...
//   descriptors: 0, 1, 2 for the program; the read end of the life pipe;
//   the report pipe (an error number, or 0 and the program's pid).
namespace vonu::platform::detail {

extern const char supervisor_name[];
extern const char supervise_flag[];
constexpr int supervisor_life_fd = 3;
constexpr int supervisor_report_fd = 4;

}  // namespace vonu::platform::detail
