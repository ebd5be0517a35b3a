// Arbitrary bytes as the input of a sync apply against a real app.db: no
// crash, no sanitizer report, and the table holds only whole rows after every
// run. The folder comes from VONU_FUZZ_DIR (scripts/fuzz checks it afterwards).
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "sync/sync_cli.h"
#include "sync/sync_store.h"
#include "util/atomic_file.h"

namespace {

std::filesystem::path fuzz_dir() {
    static std::filesystem::path dir = [] {
        const char* d = std::getenv("VONU_FUZZ_DIR");
        std::filesystem::path p = d && *d ? d : "/tmp/vonu-sync-fuzz";
        std::filesystem::create_directories(p);
        // save_ai_config_patch writes ai.json into the development folder.
        setenv("APP_DATA_DIR", p.c_str(), 1);
        return p;
    }();
    return dir;
}

// A provider list of the AI component's shape: a ready "openai" with a key,
// "gemini" without one, a "custom" with a key bound to its address, "local".
vonu::Json providers() {
    return vonu::Json::parse(R"({"default":"openai","providers":[
      {"id":"openai","name":"OpenAI","model":"gpt-4o-mini","defaultModel":"gpt-4o-mini","baseUrl":"https://api.openai.com/v1","hasKey":true,"keyHint":"••••","ready":true,"visible":true,"realtime":true},
      {"id":"gemini","name":"Gemini","model":"gemini-2.0-flash","defaultModel":"gemini-2.0-flash","baseUrl":"https://generativelanguage.googleapis.com","hasKey":false,"keyHint":null,"ready":false,"visible":true,"realtime":false},
      {"id":"custom","name":"Custom","model":"m","defaultModel":"","baseUrl":"http://127.0.0.1:9/v1","hasKey":true,"keyHint":"••••","ready":true,"visible":true,"realtime":false},
      {"id":"local","name":"Local","model":"","defaultModel":"","baseUrl":"","hasKey":false,"keyHint":null,"ready":true,"visible":true,"realtime":true}],
      "local":{"ready":true,"missing":[],"dir":"/tmp"}})");
}

void check_whole_rows(const std::filesystem::path& db_file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 15000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key, typeof(at), data, seq FROM sync_state", -1, &st, nullptr) != SQLITE_OK)
        std::abort();
    std::set<int64_t> seqs;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        const char* data = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        auto parsed = vonu::parse_sync_json(data ? data : "");
        if (std::string(type) != "integer" || !parsed || !parsed->is_object()) std::abort();
        if (vonu::canonical_json(*parsed) != data) std::abort();
        if (!seqs.insert(sqlite3_column_int64(st, 3)).second) std::abort();
    }
    if (rc != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::filesystem::path dir = fuzz_dir();
    int fd = memfd_create("sync-input", 0);
    if (fd < 0) return 0;
    (void)vonu::write_all(fd, {reinterpret_cast<const char*>(data), size});
    lseek(fd, 0, SEEK_SET);

    auto store = vonu::open_sync_store_at({dir, dir / "ai.json"}, providers);
    if (store) {
        if (vonu::run_sync_sql(*store, "BEGIN IMMEDIATE")) {
            vonu::SyncReader in(fd);
            auto counters = vonu::apply_sync(*store, "providers", in);
            if (!counters) {
                vonu::rollback_sync(*store);
            } else {
                (void)vonu::finish_sync_apply(*store);
            }
        }
        vonu::close_sync_store(*store);
    }
    close(fd);
    check_whole_rows(dir / "app.db");
    return 0;
}
