#include "sync/sync_cli.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "ai/ai_config.h"
#include "ai/provider_list.h"
#include "sync/store_sql.h"
#include "util/atomic_file.h"

namespace vonu {

using namespace sync_detail;

namespace {

// A line feed and up to two line-ending bytes beyond the longest line text.
constexpr size_t kReadLimit = kMaxSyncLine + 2;

std::string os_error(int err) { return std::strerror(err); }

// An optional sign, then only decimal digits, within int64.
std::optional<int64_t> parse_mark(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The first entry of the store's own list with this id, for editing in place.
Json* provider_entry_ref(Json& list, std::string_view id) {
    if (!list.is_object()) return nullptr;
    auto it = list.find("providers");
    if (it == list.end() || !it->is_array()) return nullptr;
    for (Json& entry : *it)
        if (entry_has_id(entry, id)) return &entry;
    return nullptr;
}

// The entry's key-based members, read from the keyring the first time a
// record needs them (the list was taken without asking it).
const Json& with_key(Json& entry) {
    read_entry_key(entry);
    return entry;
}

bool nonempty_string(const Json& entry, const char* name) {
    const Json* v = member(entry, name);
    return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

// Whether this program can take the record; on acceptance the store's list
// is updated and the record's part of the configuration patch is merged.
bool accept_record(SyncStore& store, const std::string& key, const Json& data) {
    if (key == "default") {
        std::string provider = string_member(data, "provider");
        Json* entry = provider_entry_ref(store.providers, provider);
        if (!entry) return false;
        if (provider == "custom") {
            if (!nonempty_string(*entry, "model") || !nonempty_string(*entry, "baseUrl")) return false;
        } else {
            const Json* ready = member(with_key(*entry), "ready");
            if (!ready || *ready != Json(true)) return false;
        }
        store.providers["default"] = provider;
        store.patch["default"] = provider;
        return true;
    }

    Json* entry = provider_entry_ref(store.providers, key);
    if (!entry || key == "local") return false;
    const Json* model = member(data, "model");
    if (!model || !model->is_string()) return false;
    Json values = Json::object();
    values["model"] = *model;
    if (key == "custom") {
        std::string base = string_member(data, "baseUrl");
        const Json* stored_base = member(*entry, "baseUrl");
        // A stored key is bound to the address it was entered for; the keyring
        // is asked only when the record would change that address.
        if (!(stored_base && stored_base->is_string() && stored_base->get_ref<const std::string&>() == base)) {
            const Json* has_key = member(with_key(*entry), "hasKey");
            if (has_key && *has_key == Json(true)) return false;
        }
        values["baseUrl"] = base;
    }
    for (auto it = values.begin(); it != values.end(); ++it) (*entry)[it.key()] = it.value();
    if (!store.patch.contains("providers") || !store.patch["providers"].is_object())
        store.patch["providers"] = Json::object();
    store.patch["providers"][key] = std::move(values);
    return true;
}

std::expected<void, std::string> archive_row(SyncStore& store, const std::string& key, const SyncRow& row) {
    sqlite3* db = store.connection;
    Stmt st;
    auto r = prepare(db, "INSERT INTO sync_old(key, at, data, saved_at) VALUES(?1, ?2, ?3, ?4)", st);
    if (r) r = bind_text(db, st, 1, key);
    if (r) r = bind_int(db, st, 2, row.at);
    if (r) r = bind_text(db, st, 3, canonical_json(row.data));
    if (r) r = bind_int(db, st, 4, now_millis());
    if (r) r = step_done(db, st);
    return r;
}

std::expected<void, std::string> export_run(const std::string& id, const std::string& mark, FILE* output) {
    SyncWriter out(fileno(output));
    auto store = open_sync_store();
    if (!store) return std::unexpected(store.error());
    auto max = export_sync(*store, id, mark, out);
    if (!max) return std::unexpected(max.error());
    close_sync_store(*store);
    if (auto r = write_sync_line(out, end_line(*max)); !r) return r;
    if (auto r = out.flush(); !r) return r;
    if (std::fflush(output) != 0) return std::unexpected(os_error(errno));
    return {};
}

std::expected<void, std::string> apply_run(const std::string& id, FILE* input, FILE* output) {
    auto store = open_sync_store();
    if (!store) return std::unexpected(store.error());
    if (auto r = run_sync_sql(*store, "BEGIN IMMEDIATE"); !r) return r;  // the store closes on return
    SyncReader in(fileno(input));
    auto counters = apply_sync(*store, id, in);
    if (!counters) {
        rollback_sync(*store);
        close_sync_store(*store);
        return std::unexpected(counters.error());
    }
    if (auto r = finish_sync_apply(*store); !r) return r;
    SyncWriter out(fileno(output));
    if (auto r = write_sync_line(out, summary_line(*counters)); !r) return r;
    if (auto r = out.flush(); !r) return r;
    if (std::fflush(output) != 0) return std::unexpected(os_error(errno));
    close_sync_store(*store);
    return {};
}

}  // namespace

std::expected<bool, std::string> SyncReader::read_line(std::string& line, size_t limit) {
    line.clear();
    while (line.size() < limit) {
        if (pos_ == len_) {
            ssize_t n;
            do {
                n = ::read(fd_, buf_, sizeof buf_);
            } while (n < 0 && errno == EINTR);
            if (n < 0) return std::unexpected(os_error(errno));
            if (n == 0) return !line.empty();
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        size_t room = std::min(len_ - pos_, limit - line.size());
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', room);
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : room;
        line.append(start, take);
        pos_ += take;
        if (nl) return true;
    }
    return true;
}

namespace {
std::expected<void, std::string> write_fd(int fd, std::string_view bytes) {
    if (!write_all(fd, bytes)) return std::unexpected(os_error(errno));
    return {};
}
}  // namespace

SyncWriter::~SyncWriter() { (void)flush(); }

std::expected<void, std::string> SyncWriter::write(std::string_view bytes) {
    if (len_ + bytes.size() > sizeof buf_) {
        if (auto r = flush(); !r) return r;
        if (bytes.size() >= sizeof buf_) return write_fd(fd_, bytes);
    }
    std::memcpy(buf_ + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
    return {};
}

std::expected<void, std::string> SyncWriter::flush() {
    size_t n = std::exchange(len_, 0);
    return write_fd(fd_, std::string_view(buf_, n));
}

std::expected<void, std::string> write_sync_line(SyncWriter& output, std::string_view line) {
    if (auto r = output.write(line); !r) return r;
    return output.write("\n");
}

std::expected<void, std::string> run_sync_cli(const std::vector<std::string>& args, FILE* input, FILE* output) {
    if (args.size() == 2 && args[0] == "apply") return apply_run(args[1], input, output);
    if (args.size() == 4 && args[0] == "export" && args[2] == "--since") return export_run(args[1], args[3], output);
    return std::unexpected(std::string(kSyncUsage));
}

std::expected<std::string, std::string> export_sync(SyncStore& store, std::string_view id, std::string_view mark,
                                                    SyncWriter& output) {
    if (auto r = check_sync_domain(id); !r) return std::unexpected(r.error());
    auto since = parse_mark(mark);
    if (!since) return std::unexpected(std::string("moc sai"));

    sqlite3* db = store.connection;
    int64_t max = 0;
    {
        Stmt st;
        if (auto r = prepare(db, "SELECT COALESCE(MAX(seq), 0) FROM sync_state", st); !r)
            return std::unexpected(r.error());
        if (sqlite3_step(st.s) != SQLITE_ROW) return std::unexpected(db_error(db));
        max = sqlite3_column_int64(st.s, 0);
    }
    if (*since > max) *since = 0;

    Stmt st;
    if (auto r = prepare(db, "SELECT key, at, data FROM sync_state WHERE seq > ?1 ORDER BY key = 'default', seq", st);
        !r)
        return std::unexpected(r.error());
    if (auto r = bind_int(db, st, 1, *since); !r) return std::unexpected(r.error());
    for (;;) {
        int rc = sqlite3_step(st.s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(db_error(db));
        SyncRecord rec;
        rec.key = column_text(st, 0);
        rec.at = sqlite3_column_int64(st.s, 1);
        auto data = parse_sync_json(column_text(st, 2));
        if (!data) return std::unexpected(data.error());
        rec.data = std::move(*data);
        std::string line = record_line(rec);
        if (line.size() > kMaxSyncLine) return std::unexpected(fmt::format("dong {} dai qua 8 MB", rec.key));
        if (auto r = write_sync_line(output, line); !r) return std::unexpected(r.error());
    }
    return fmt::format("{}", max);
}

std::expected<SyncCounters, std::string> apply_sync(SyncStore& store, std::string_view id, SyncReader& input) {
    SyncCounters counters;
    std::string line;
    for (;;) {
        auto got = input.read_line(line, kReadLimit);
        if (!got) return std::unexpected(got.error());
        if (!*got) return counters;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.size() > kMaxSyncLine) return std::unexpected(std::string("dong dai qua 8 MB"));
        if (line.empty()) continue;

        auto parsed = parse_sync_json(line);
        if (!parsed) return std::unexpected("JSON sai: " + parsed.error());
        const Json& v = *parsed;

        const Json* key = member(v, "key");
        if (!key || !key->is_string() || key->get_ref<const std::string&>().empty() ||
            key->get_ref<const std::string&>().size() > 200)
            return std::unexpected(std::string("thieu key"));
        const Json* at = member(v, "at");
        if (!at || !at->is_number_integer() ||
            (at->is_number_unsigned() && at->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
            return std::unexpected(std::string("thieu at"));
        SyncRecord rec;
        rec.key = key->get<std::string>();
        rec.at = at->get<int64_t>();
        const Json* del = member(v, "del");
        rec.del = del && del->is_boolean() && del->get<bool>();
        const Json* data = member(v, "data");
        rec.data = data ? *data : Json(nullptr);

        if (auto r = check_sync_domain(id); !r) return std::unexpected(r.error());
        if (rec.del || !rec.data.is_object()) {
            ++counters.skipped;
            continue;
        }

        // Fresh read: accepted records are written only at the commit step, so
        // every record meets the table as it stood when the run began.
        auto rows = load_sync_state(store);
        if (!rows) return std::unexpected(rows.error());
        auto row = rows->find(rec.key);
        if (row != rows->end() && !record_wins(rec.at, rec.data, row->second.at, row->second.data)) {
            ++counters.skipped;
            continue;
        }
        if (!accept_record(store, rec.key, rec.data)) {
            ++counters.skipped;
            continue;
        }
        if (row != rows->end())
            if (auto r = archive_row(store, rec.key, row->second); !r) return std::unexpected(r.error());
        store.pending.push_back(std::move(rec));
        ++counters.updated;
    }
}

void rollback_sync(SyncStore& store) { (void)run_sync_sql(store, "ROLLBACK"); }

std::expected<void, std::string> finish_sync_apply(SyncStore& store) {
    auto r = [&]() -> std::expected<void, std::string> {
        if (store.patch.empty()) return run_sync_sql(store, "COMMIT");
        for (const SyncRecord& rec : store.pending)
            if (auto w = write_sync_row(store, rec.key, rec.at, rec.data); !w) return w;
        Json patch = std::exchange(store.patch, Json::object());
        if (auto saved = save_ai_config_patch(patch); !saved) return saved;
        return run_sync_sql(store, "COMMIT");
    }();
    // Give the write lock back now rather than when the store is closed.
    if (!r && !sqlite3_get_autocommit(store.connection)) rollback_sync(store);
    return r;
}

}  // namespace vonu
