// The executable's credential functions: they load the keyring module at the
// first call (a key read or write), so a run that needs no key never starts
// GLib or talks to the Secret Service.
#include <string>

#include "platform/linux/keyring_calls.h"
#include "platform/program_module.h"

namespace vonu::platform {

namespace {

// Loaded once per process; a module that cannot be loaded stays an error.
const std::expected<const KeyringCalls*, std::string>& keyring() {
    static const std::expected<const KeyringCalls*, std::string> calls =
        []() -> std::expected<const KeyringCalls*, std::string> {
        auto entry = program_module_symbol(kKeyringModule, kKeyringEntry);
        if (!entry) return std::unexpected(entry.error());
        return reinterpret_cast<const KeyringCalls* (*)()>(*entry)();
    }();
    return calls;
}

}  // namespace

std::optional<GenericCredential> read_generic_credential(std::string_view target, std::string_view prefer_user) {
    const auto& calls = keyring();
    if (!calls) return std::nullopt;  // as every other keyring failure of a read
    return (*calls)->read(target, prefer_user);
}

std::expected<void, std::string> write_generic_credential(std::string_view target, std::string_view blob,
                                                          std::string_view user) {
    const auto& calls = keyring();
    if (!calls) return std::unexpected(calls.error());
    return (*calls)->write(target, blob, user);
}

std::expected<void, std::string> delete_generic_credential(std::string_view target) {
    const auto& calls = keyring();
    if (!calls) return std::unexpected(calls.error());
    return (*calls)->remove(target);
}

}  // namespace vonu::platform
