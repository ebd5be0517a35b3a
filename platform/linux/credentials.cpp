// Generic credentials on the Secret Service: one item per target, with the
// target and the user name as attributes and the blob as the secret.
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <vector>

namespace vonu::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "vn.vonu.ai.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error && error->message ? error->message : "Secret Service error"; }
};

struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~Attributes() { g_hash_table_unref(table); }
    void set(const char* name, std::string_view value) {
        g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
    }
};

// A write is a store and then a removal of the target's other items; two
// writers of one target interleaving those steps could remove each other's.
std::mutex g_write_mutex;

// The shared service connection with a session for secrets; none when no
// Secret Service answers on the session bus.
SecretService* service(ErrorHolder& err) {
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
}

struct StoredItem {
    bool has_secret = false;
    std::string blob, user;
    std::shared_ptr<SecretItem> item;
};

// Every item under `target`.
std::vector<StoredItem> stored_items(SecretService* svc, std::string_view target, ErrorHolder& err) {
    Attributes attrs;
    attrs.set("target", target);
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(svc, schema(), attrs.table, flags, nullptr, &err.error);
    std::vector<StoredItem> out;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        StoredItem s;
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize len = 0;
            const gchar* bytes = secret_value_get(value, &len);
            s.has_secret = true;
            s.blob.assign(bytes ? bytes : "", bytes ? len : 0);
            secret_value_unref(value);
        }
        if (GHashTable* a = secret_item_get_attributes(item)) {
            if (auto* user = static_cast<const char*>(g_hash_table_lookup(a, "user"))) s.user = user;
            g_hash_table_unref(a);
        }
        s.item.reset(static_cast<SecretItem*>(g_object_ref(item)), g_object_unref);
        out.push_back(std::move(s));
    }
    g_list_free_full(items, g_object_unref);
    return out;
}

// Removes every item stored under `target`; a failure is left in `err`.
void clear_target(SecretService* svc, std::string_view target, ErrorHolder& err) {
    Attributes match;
    match.set("target", target);
    secret_service_clear_sync(svc, schema(), match.table, nullptr, &err.error);
}

}  // namespace

std::optional<GenericCredential> read_generic_credential(std::string_view target, std::string_view prefer_user) {
    ErrorHolder err;
    SecretService* svc = service(err);
    if (!svc) return std::nullopt;
    std::optional<GenericCredential> found;
    for (auto& cred : stored_items(svc, target, err)) {
        if (!cred.has_secret) continue;
        const bool preferred = cred.user == prefer_user;
        if (!found || preferred) found = GenericCredential{std::move(cred.blob), std::move(cred.user)};
        if (preferred) break;
    }
    g_object_unref(svc);
    return found;
}

std::expected<void, std::string> write_generic_credential(std::string_view target, std::string_view blob,
                                                          std::string_view user) {
    ErrorHolder err;
    SecretService* svc = service(err);
    if (!svc) return std::unexpected(err.text());
    std::lock_guard lock(g_write_mutex);
    // The store replaces an item of exactly these attributes in one step, so
    // the old key stays in the keyring until the new one is there.
    Attributes attrs;
    attrs.set("target", target);
    attrs.set("user", user);
    const bool text = g_utf8_validate(blob.data(), static_cast<gssize>(blob.size()), nullptr);
    SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()),
                                          text ? "text/plain" : "application/octet-stream");
    std::string label(target);
    gboolean ok = secret_service_store_sync(svc, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            value, nullptr, &err.error);
    secret_value_unref(value);
    if (!ok) {
        g_object_unref(svc);
        return std::unexpected(err.text());
    }
    // Only then the other items of the target go: the custom key of a former
    // server, or one another program stored under another user. An item of
    // this user is the one just stored (or a newer one of a concurrent
    // writer), so it is never judged by a secret that failed to load. One that
    // stays (a failed delete) is tried again at the next write; reads prefer
    // the new user.
    ErrorHolder search_err;
    for (const auto& item : stored_items(svc, target, search_err))
        if (item.user != user) secret_item_delete_sync(item.item.get(), nullptr, nullptr);
    g_object_unref(svc);
    return {};
}

std::expected<void, std::string> delete_generic_credential(std::string_view target) {
    ErrorHolder err;
    SecretService* svc = service(err);
    if (!svc) return std::unexpected(err.text());
    std::lock_guard lock(g_write_mutex);
    clear_target(svc, target, err);
    g_object_unref(svc);
    if (err.error) return std::unexpected(err.text());
    return {};
}

}  // namespace vonu::platform
