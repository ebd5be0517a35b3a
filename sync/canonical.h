#pragma once
// Sync lines and the canonical text of a JSON value: values are stored and
// compared as canonical text, and its SHA-256 breaks ties between two
// records of one key stamped with the same time.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/sha256.h"

namespace vonu {

// Longest line text (without its ending) read or written: 8 MiB.
inline constexpr size_t kMaxSyncLine = 8388608;

// One provider setting as exchanged and stored.
struct SyncRecord {
    std::string key;
    Json data;
    int64_t at = 0;
    bool del = false;
};

// Counters of an apply, in the order of its summary line.
struct SyncCounters {
    uint64_t added = 0;
    uint64_t updated = 0;
    uint64_t deleted = 0;
    uint64_t skipped = 0;
};

using SyncDigest = Sha256Digest;

// Compact text with object members sorted by their UTF-8 bytes; independent of
// the value's member order. Never fails (string bytes are copied as they are).
std::string canonical_json(const Json& value);

// SHA-256 of canonical_json(value).
SyncDigest canonical_digest(const Json& value);

// Digest order: byte strings compared byte by byte as unsigned numbers.
inline bool digest_greater(const SyncDigest& a, const SyncDigest& b) { return a > b; }

// Whether an incoming record (at, data) replaces a stored row: a newer stamp,
// or an equal stamp and a greater digest.
bool record_wins(int64_t incoming_at, const Json& incoming_data, int64_t stored_at, const Json& stored_data);

// {"key":..,"at":..,"del":..,"data":..} in compact form, without line ending.
std::string record_line(const SyncRecord& record);

// {"end":true,"mark":"<mark>"}
std::string end_line(std::string_view mark);

// {"added":..,"updated":..,"deleted":..,"skipped":..}
std::string summary_line(const SyncCounters& counters);

// Deepest nesting of arrays and objects that a sync text may have; deeper
// input is refused instead of exhausting the stack in the recursive writers.
inline constexpr std::size_t kMaxSyncDepth = JSON_NESTING_LIMIT;

// Parses one JSON value (white space around it allowed, nothing else); object
// members come back sorted by name, a repeated name keeps its last value. The
// error is the JSON reader's message.
std::expected<Json, std::string> parse_sync_json(std::string_view text);

}  // namespace vonu
