// Entry of vonu_keyring.so: the module's own (hidden) credential functions.
#include "platform/linux/keyring_calls.h"

extern "C" __attribute__((visibility("default"))) const vonu::platform::KeyringCalls* vonu_keyring_calls() {
    static const vonu::platform::KeyringCalls calls{
        &vonu::platform::read_generic_credential,
        &vonu::platform::write_generic_credential,
        &vonu::platform::delete_generic_credential,
    };
    return &calls;
}
