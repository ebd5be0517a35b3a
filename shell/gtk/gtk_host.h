#pragma once
#include "shell/host.h"

namespace vonu::shell {

// The process's Host while the window module runs.
Host& gtk_host();

}  // namespace vonu::shell
