#pragma once
// The sync command line ("--vonu-sync ..."): export rows as lines, apply lines.
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sync/canonical.h"
#include "sync/sync_store.h"

namespace vonu {

inline constexpr std::string_view kSyncUsage =
    "dung: --vonu-sync export <id> --since <moc> | --vonu-sync apply <id>";

// Buffered reader (8,192 bytes) over a file descriptor; interrupted reads are retried.
class SyncReader {
public:
    explicit SyncReader(int fd) : fd_(fd) {}
    // Bytes up to and including the next line feed, at most `limit` bytes.
    // false at the end of the input (no byte read); the error is the OS text.
    std::expected<bool, std::string> read_line(std::string& line, size_t limit);

private:
    int fd_;
    char buf_[8192];
    size_t pos_ = 0, len_ = 0;
};

// Buffered writer (8,192 bytes) over a file descriptor; flushed on destruction.
class SyncWriter {
public:
    explicit SyncWriter(int fd) : fd_(fd) {}
    ~SyncWriter();
    SyncWriter(const SyncWriter&) = delete;
    SyncWriter& operator=(const SyncWriter&) = delete;
    std::expected<void, std::string> write(std::string_view bytes);
    std::expected<void, std::string> flush();

private:
    int fd_;
    char buf_[8192];
    size_t len_ = 0;
};

// One sync run; args are the arguments after "--vonu-sync". The caller holds
// the locks of input and output.
std::expected<void, std::string> run_sync_cli(const std::vector<std::string>& args, FILE* input, FILE* output);

// Writes the rows after mark (every provider row by seq, then "default");
// returns the highest seq as decimal text.
std::expected<std::string, std::string> export_sync(SyncStore& store, std::string_view id, std::string_view mark,
                                                    SyncWriter& output);

// Reads record lines inside the caller's transaction, archives replaced rows
// and fills store.pending and store.patch.
std::expected<SyncCounters, std::string> apply_sync(SyncStore& store, std::string_view id, SyncReader& input);

// "ROLLBACK"; its error is ignored.
void rollback_sync(SyncStore& store);

// Writes the pending rows, saves the patch to ai.json, then commits; a failure
// rolls the transaction back.
std::expected<void, std::string> finish_sync_apply(SyncStore& store);

// The line and a line feed into the buffered output.
std::expected<void, std::string> write_sync_line(SyncWriter& output, std::string_view line);

}  // namespace vonu
