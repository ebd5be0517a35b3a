#pragma once
// The chunks of one pack file on their way into its partial file: the job
// thread, the one reader of the source, fills a small ring of 1 MiB buffers;
// one thread hashes them and another writes them, each in order. So reading
// the next chunk, hashing one and writing one overlap, and a file costs about
// the slowest of the three rather than their sum.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/sha256.h"

namespace vonu {

class ChunkPipeline {
public:
    static constexpr size_t kChunk = 1 << 20;

    // Writes to fd from its current position (with fd -1 it only hashes);
    // slots buffers in the ring.
    explicit ChunkPipeline(int fd, size_t slots = 4);
    ~ChunkPipeline();  // stops both threads; chunks in flight may be left unwritten
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    bool full() const { return submitted_ - popped_ == slots_.size(); }
    bool empty() const { return submitted_ == popped_; }

    // The buffer of the next free slot (kChunk bytes); only while !full().
    char* buffer() { return slots_[submitted_ % slots_.size()].get(); }
    // Hands the next free slot's first n bytes on.
    void submit(size_t n);

    struct Completed {
        size_t size;
        int write_error;  // errno of a failed write, 0 when written
    };
    // The oldest chunk in flight, once it is hashed and written, and its slot
    // is free again. With wait false, none when it is not finished yet;
    // always none when nothing is in flight.
    std::optional<Completed> pop(bool wait);

    // After every chunk is popped.
    std::string hex_digest();

private:
    void hash_loop();
    void write_loop();

    std::vector<std::unique_ptr<char[]>> slots_;
    std::vector<size_t> sizes_;
    int fd_;
    std::uint64_t offset_ = 0;

    mutable std::mutex mu_;
    // One per waiter, so a change wakes only the thread it concerns.
    std::condition_variable to_hash_, to_write_, finished_;
    // Counts of chunks: handed on, hashed, written, given back by pop.
    std::uint64_t submitted_ = 0, hashed_ = 0, written_ = 0, popped_ = 0;
    std::uint64_t failed_chunk_ = UINT64_MAX;  // the first chunk whose write failed
    int write_error_ = 0;
    bool quit_ = false;

    Sha256 hash_;
    std::thread hasher_;
    std::thread writer_;
};

}  // namespace vonu
