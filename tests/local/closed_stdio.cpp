// Starts children with this program's own standard descriptors closed, as a
// desktop launcher may leave them, and writes what it saw to the file argv[1]:
// one line per check, "ok <what>" or "bad <what>: <detail>".
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/process.h"

using namespace vonu::platform;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string report_path = argv[1];
    const std::string not_a_program = argv[2];
    ::close(0);
    ::close(1);
    ::close(2);
    std::string report;
    auto check = [&report](bool ok, const std::string& what, const std::string& detail) {
        report += (ok ? "ok " : "bad ") + what + (ok ? "" : ": " + detail) + "\n";
    };

    SpawnOptions o;
    o.program = not_a_program;
    o.out = o.err = ChildOutput::Null;
    auto p = spawn_process(o);
    check(!p.has_value(), "start failure reported", "started");

    auto run = run_capture("sh", {"-c", "readlink /proc/self/fd/0; echo err >&2"});
    check(run.has_value() && run->out == "/dev/null\n" && run->err == "err\n", "capture",
          run ? run->out + "|" + run->err : run.error());

    std::ofstream(report_path) << report;
    return 0;
}
