#pragma once
// The environment and argument vectors of a program a test starts.
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vonu::test {

// Environment changes of a child: nullopt removes a variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with the changes applied, as KEY=VALUE texts.
inline std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!changes.contains(kv.substr(0, kv.find('=')))) out.push_back(kv);
    }
    for (const auto& [k, v] : changes)
        if (v) out.push_back(k + "=" + *v);
    return out;
}

// Null-terminated pointers into texts that outlive the exec call.
inline std::vector<char*> exec_vector(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& s : texts) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace vonu::test
