#pragma once
// The single-instance application object. GApplication and GTK would read
// their own options out of the command line (service mode, another display,
// GTK modules); the program's arguments are its own, so neither sees them.
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace vonu::shell {

// A GtkApplication that carries args, the process's whole command line, to
// the first instance when this process is a second start.
GtkApplication* new_application(const std::string& identifier, const std::vector<std::string>& args);

// The whole command line of the start that cmdline stands for.
std::vector<std::string> command_line_args(GApplicationCommandLine* cmdline);

}  // namespace vonu::shell
