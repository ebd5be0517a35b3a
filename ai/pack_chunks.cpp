/*
 * Moves chunks through a ring of buffers from one producer to a hashing and a writing thread.
 * submit raises submitted_, each worker follows with its own count, and pop frees a slot once the
 * workers in use have passed it. The counts only grow, and a chunk's slot is its number modulo the
 * ring size: with 4 slots, chunk 5 uses slot 1.
 */
#include "ai/pack_chunks.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>

#include "util/atomic_file.h"

namespace vonu {

ChunkPipeline::ChunkPipeline(int fd, size_t slots) : sizes_(slots, 0), fd_(fd) {
    for (size_t i = 0; i < slots; ++i) slots_.emplace_back(new char[kChunk]);
    hasher_ = std::thread([this] { hash_loop(); });
    if (fd_ >= 0) writer_ = std::thread([this] { write_loop(); });
}

ChunkPipeline::~ChunkPipeline() {
    {
        // Setting quit_ under the lock keeps a worker that has just tested its condition from
        // going to sleep after the notification and blocking the join.
        std::lock_guard lock(mu_);
        quit_ = true;
    }
    to_hash_.notify_one();
    to_write_.notify_one();
    hasher_.join();
    if (writer_.joinable()) writer_.join();
}

// Call submit and pop from one thread: full(), empty() and buffer() read submitted_ and popped_
// without the lock.
void ChunkPipeline::submit(size_t n) {
    {
        std::lock_guard lock(mu_);
        sizes_[submitted_ % slots_.size()] = n;
        ++submitted_;
    }
    to_hash_.notify_one();
    to_write_.notify_one();
}

std::optional<ChunkPipeline::Completed> ChunkPipeline::pop(bool wait) {
    std::unique_lock lock(mu_);
    if (submitted_ == popped_) return std::nullopt;
    // With popped_ at 3 the oldest chunk is number 3, finished once the counts reach 4. Without a
    // file written_ stays 0, so it is left out.
    auto finished = [this] { return hashed_ > popped_ && (fd_ < 0 || written_ > popped_); };
    if (!wait && !finished()) return std::nullopt;
    finished_.wait(lock, finished);
    // A chunk after a failed one is never written and fails alike.
    Completed c{sizes_[popped_ % slots_.size()], popped_ >= failed_chunk_ ? write_error_ : 0};
    ++popped_;
    return c;
}

std::string ChunkPipeline::hex_digest() {
    std::unique_lock lock(mu_);
    // The hasher updates hash_ without the lock, so the digest may be taken only when it has
    // caught up.
    finished_.wait(lock, [this] { return hashed_ == submitted_; });
    return hash_.hex_digest();
}

void ChunkPipeline::hash_loop() {
    pthread_setname_np(pthread_self(), "ai-pack-hash");
    std::unique_lock lock(mu_);
    for (;;) {
        to_hash_.wait(lock, [this] { return quit_ || hashed_ < submitted_; });
        if (quit_) return;
        const size_t slot = hashed_ % slots_.size();
        const size_t n = sizes_[slot];
        // The buffer can be read unlocked because pop cannot free this slot until hashed_ passes
        // it.
        lock.unlock();
        hash_.update(slots_[slot].get(), n);
        lock.lock();
        ++hashed_;
        finished_.notify_one();
    }
}

void ChunkPipeline::write_loop() {
    pthread_setname_np(pthread_self(), "ai-pack-write");
    std::unique_lock lock(mu_);
    for (;;) {
        to_write_.wait(lock, [this] { return quit_ || written_ < submitted_; });
        if (quit_) return;
        const size_t slot = written_ % slots_.size();
        const size_t n = sizes_[slot];
        // After a failure later chunks are skipped but still counted, or pop would wait for them
        // forever.
        const bool failed_before = failed_chunk_ != UINT64_MAX;
        lock.unlock();
        int err = 0;
        if (!failed_before) {
            if (write_all(fd_, std::string_view(slots_[slot].get(), n))) {
                // Start writing this chunk to disk now, so the flush at the
                // end of the file has little left to wait for.
                ::sync_file_range(fd_, static_cast<off_t>(offset_), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
                offset_ += n;
            } else {
                err = errno;
            }
        }
        lock.lock();
        if (err != 0) {
            failed_chunk_ = written_;
            write_error_ = err;
        }
        ++written_;
        finished_.notify_one();
    }
}

}  // namespace vonu
