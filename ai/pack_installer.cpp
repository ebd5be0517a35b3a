#include "ai/pack_installer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "ai/pack_chunks.h"
#include "core/log.h"
#include "platform/process.h"
#include "util/atomic_file.h"
#include "util/regular_file.h"

namespace vonu {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

PackJobFlags& pack_job_flags() {
    static PackJobFlags flags;
    return flags;
}

PackInstallOptions default_pack_install_options() {
    PackInstallOptions o;
    o.folder = pack_dir();
    o.files = pack_files();
    return o;
}

namespace {

constexpr size_t kChunk = 1 << 20;
const char* const kStopped = "Đã dừng.";
const char* const kNoSource = "Không nối được máy nguồn. Kiểm tra máy đó có bật và cùng mạng không.";

std::string not_at_source(const PackFile& file, long status) {
    return fmt::format("Máy nguồn không có file {} ({}).", file.name, status_with_reason(status));
}

std::string os_error(int err) { return std::strerror(err); }

bool same_digest(const std::string& computed, const std::string& expected) {
    if (computed.size() != expected.size()) return false;
    for (size_t i = 0; i < computed.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(computed[i])) !=
            std::tolower(static_cast<unsigned char>(expected[i])))
            return false;
    return true;
}

// Skip check: right size and digest. Cancel stops the read early (the file is then fetched).
bool already_present(const fs::path& dest, const PackFile& file, const PackJobFlags& flags) {
    std::error_code ec;
    if (!fs::is_regular_file(dest, ec) || fs::file_size(dest, ec) != file.size || ec) return false;
    UniqueFd fd(::open(dest.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // Reading the next chunk overlaps hashing this one.
    ChunkPipeline pipe(-1);
    for (;;) {
        if (flags.cancel.load()) return false;
        if (pipe.full()) pipe.pop(true);
        ssize_t n = ::read(fd.get(), pipe.buffer(), kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        pipe.submit(static_cast<size_t>(n));
    }
    while (pipe.pop(true)) {
    }
    return same_digest(pipe.hex_digest(), file.sha256);
}

// One file's transfer into its partial file: the copy loop of both source kinds.
class FileCopy {
public:
    FileCopy(const PackFile& file, const fs::path& part, std::uint64_t total, PackJobFlags& flags,
             const PackEventSink& emit, const PackInstallOptions& options)
        : file_(file), part_(part), total_(total), flags_(flags), emit_(emit), options_(options) {}

    ~FileCopy() { discard(); }

    // Creates or truncates the partial file; then the cancel check.
    std::optional<std::string> open_part() {
        out_ = UniqueFd(::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out_) {
            int err = errno;
            ::unlink(part_.c_str());
            return fmt::format("Không ghi được vào {}: {}", part_.string(), os_error(err));
        }
        opened_ = true;
        pipe_ = std::make_unique<ChunkPipeline>(out_.get());
        mark_ = Clock::now();
        mark_done_ = flags_.done.load();
        if (flags_.cancel.load()) return std::string(kStopped);
        return std::nullopt;
    }

    bool is_open() const { return opened_; }

    // A buffer for the next chunk read from the source (ChunkPipeline::kChunk
    // bytes). While every buffer is in flight it waits for the oldest, so it
    // fails like the chunks it completes.
    std::optional<std::string> reserve(char*& buf) {
        while (pipe_->full())
            if (auto err = complete(true, false)) return err;
        buf = pipe_->buffer();
        return std::nullopt;
    }

    // n bytes were read into the reserved buffer.
    std::optional<std::string> take(size_t n) {
        if (submitted_ + n > file_.size) return failed(fmt::format("File {} ở nguồn không đúng cỡ.", file_.name));
        submitted_ += n;
        pipe_->submit(n);
        return complete(false, false);
    }

    // Chunks finished meanwhile are counted, reported and followed by the
    // cancel check without waiting for the next chunk to fill.
    std::optional<std::string> poll() { return complete(false, false); }

    // A failure seen by the reader comes after whatever the chunks read
    // before it lead to, as if each chunk had been finished before the next read.
    std::optional<std::string> failed(std::string why) {
        if (auto err = complete(true, true)) return err;
        return why;
    }

    // End of data: flush, verify, move into place.
    std::optional<std::string> finish(const fs::path& dest) {
        if (auto err = complete(true, true)) return err;
        if (::fsync(out_.get()) != 0) return os_error(errno);
        if (::close(out_.release()) != 0) return os_error(errno);
        if (!same_digest(pipe_->hex_digest(), file_.sha256))
            return fmt::format("File {} tải về bị hỏng, bấm tải lại.", file_.name);
        if (::rename(part_.c_str(), dest.c_str()) != 0) {
            int err = errno;
            kept_ = true;  // a failed rename leaves the verified partial file
            return fmt::format("Không ghi được {}: {}", file_.name, os_error(err));
        }
        kept_ = true;
        // Without it a power cut can undo the rename, and the file is fetched again.
        sync_folder(dest.parent_path());
        return std::nullopt;
    }

private:
    // The chunks in flight that are finished, in order (with wait, the oldest
    // at least; with all, every one): each is counted, may send a progress
    // event, and is followed by the cancel check.
    std::optional<std::string> complete(bool wait, bool all) {
        if (!pipe_) return std::nullopt;
        while (auto c = pipe_->pop(wait)) {
            if (c->write_error != 0) return fmt::format("Không ghi được (ổ đĩa đầy?): {}", os_error(c->write_error));
            std::uint64_t done = flags_.done.fetch_add(c->size) + c->size;
            auto now = Clock::now();
            if (now - mark_ >= options_.progress_interval) {
                double secs = std::chrono::duration<double>(now - mark_).count();
                Json ev = Json::object();
                ev["file"] = file_.name;
                ev["done"] = done;
                ev["total"] = total_;
                ev["speed"] = static_cast<std::uint64_t>(static_cast<double>(done - mark_done_) / secs);
                emit_(ev);
                mark_ = now;
                mark_done_ = done;
            }
            if (flags_.cancel.load()) return std::string(kStopped);
            wait = all;
        }
        return std::nullopt;
    }

    void discard() {
        pipe_.reset();  // no write into the partial file after this
        out_.reset();
        if (opened_ && !kept_) ::unlink(part_.c_str());
    }

    const PackFile& file_;
    fs::path part_;
    std::uint64_t total_;
    PackJobFlags& flags_;
    const PackEventSink& emit_;
    const PackInstallOptions& options_;
    UniqueFd out_;
    bool opened_ = false;
    bool kept_ = false;
    std::unique_ptr<ChunkPipeline> pipe_;
    std::uint64_t submitted_ = 0;  // bytes read from the source and handed on
    Clock::time_point mark_;
    std::uint64_t mark_done_ = 0;
};

std::optional<std::string> copy_from_folder(const fs::path& src, FileCopy& copy, const fs::path& dest,
                                            const PackFile& file) {
    // A folder, FIFO or device of that name is no readable pack file, and
    // its open never holds the job.
    auto opened = open_regular_file(src);
    if (!opened) return fmt::format("Không đọc được {} trong thư mục nguồn: {}", file.name, os_error(opened.error().code));
    UniqueFd in(opened->fd);
    if (auto err = copy.open_part()) return err;
    for (;;) {
        char* buf = nullptr;
        if (auto err = copy.reserve(buf)) return err;
        ssize_t n = ::read(in.get(), buf, kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return copy.failed(fmt::format("Đứt giữa chừng khi tải {}: {}", file.name, os_error(errno)));
        }
        if (n == 0) break;
        if (auto err = copy.take(static_cast<size_t>(n))) return err;
    }
    return copy.finish(dest);
}

// The transport hands over small pieces; they are gathered into 1 MiB chunks,
// so hashing, writing and the cancel and progress checks run per chunk.
struct CurlDownload {
    CURL* easy = nullptr;
    FileCopy* copy = nullptr;
    const PackFile* file = nullptr;
    char* chunk = nullptr;  // the reserved buffer being filled
    size_t used = 0;
    std::uint64_t received = 0;
    std::optional<std::string> failure;  // set by the callback that aborted the transfer

    std::optional<std::string> flush() {
        if (used == 0) return std::nullopt;
        size_t n = used;
        used = 0;
        chunk = nullptr;
        return copy->take(n);
    }
};

size_t on_curl_body(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<CurlDownload*>(user);
    if (!d->copy->is_open()) {
        long status = 0;
        curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            d->failure = not_at_source(*d->file, status);
            return 0;
        }
        if (auto err = d->copy->open_part()) {
            d->failure = std::move(err);
            return 0;
        }
    }
    // A slow source delays neither the progress of chunks written nor the cancel check.
    if (auto err = d->copy->poll()) {
        d->failure = std::move(err);
        return 0;
    }
    size_t len = size * n;
    // The size guard fires as soon as a surplus byte arrives, not at the chunk's end.
    if (d->received + len > d->file->size) {
        d->failure = d->copy->failed(fmt::format("File {} ở nguồn không đúng cỡ.", d->file->name));
        return 0;
    }
    d->received += len;
    while (len > 0) {
        if (d->chunk == nullptr) {
            if (auto err = d->copy->reserve(d->chunk)) {
                d->failure = std::move(err);
                return 0;
            }
        }
        size_t take = std::min(len, kChunk - d->used);
        std::memcpy(d->chunk + d->used, data, take);
        d->used += take;
        data += take;
        len -= take;
        if (d->used == kChunk) {
            if (auto err = d->flush()) {
                d->failure = std::move(err);
                return 0;  // aborts the transfer
            }
        }
    }
    return size * n;
}

// Called by the transport now and then, also while no data arrives: chunks
// finished meanwhile are counted and the cancel check runs.
int on_curl_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* d = static_cast<CurlDownload*>(user);
    if (d->failure || !d->copy->is_open()) return 0;
    if (auto err = d->copy->poll()) {
        d->failure = std::move(err);
        return 1;  // aborts the transfer
    }
    return 0;
}

std::optional<std::string> download(const std::string& address, FileCopy& copy, const fs::path& dest,
                                    const PackFile& file, const PackInstallOptions& options) {
    std::string url = fmt::format("{}/{}", address, file.name);
    // The transport reads the address up to its first NUL, which would name another file.
    if (url.find('\0') != std::string::npos) return std::string(kNoSource);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return std::string(kNoSource);
    CurlDownload d;
    d.copy = &copy;
    d.file = &file;
    d.easy = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
    // No overall limit: only a transfer that brings less than a byte a second
    // for the whole stall limit fails.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(1, options.stall_limit.count() / 1000)));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
    // A plain GET: drop the one header the client would add on its own.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Accept:"),
                                                                        curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_curl_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_curl_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &d);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(h);
    if (d.failure) return d.failure;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (!copy.is_open()) {
        // No body byte arrived. A transfer that failed without a final answer
        // (none at all, or a redirect chain that broke) never reached the
        // file; otherwise the status decides.
        if (rc != CURLE_OK && (status == 0 || (status >= 300 && status <= 399))) return std::string(kNoSource);
        if (status < 200 || status > 299) return not_at_source(file, status);
    }
    if (rc != CURLE_OK) {
        std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return copy.failed(fmt::format("Đứt giữa chừng khi tải {}: {}", file.name, why));
    }
    if (!copy.is_open()) {
        if (auto err = copy.open_part()) return err;
    }
    if (auto err = d.flush()) return err;
    return copy.finish(dest);
}

std::optional<std::string> run_job(const PackSource& source, const PackEventSink& emit,
                                   const PackInstallOptions& options, PackJobFlags& flags) {
    std::error_code ec;
    fs::create_directories(options.folder, ec);
    if (ec) return fmt::format("Không tạo được thư mục {}: {}", options.folder.string(), ec.message());
    // An unpack a kill cut short is tidied now; the unpack step repeats it and
    // reports a failure.
    finish_unpack_left_behind(options.folder);
    const std::uint64_t total = pack_total(options.files);
    for (const auto& file : options.files) {
        fs::path dest = options.folder / file.name;
        if (already_present(dest, file, flags)) {
            flags.done.fetch_add(file.size);
            continue;
        }
        if (flags.cancel.load()) return std::string(kStopped);
        fs::path part = options.folder / (file.name + ".tai");
        FileCopy copy(file, part, total, flags, emit, options);
        std::optional<std::string> err;
        if (source.kind == PackSource::Kind::Address)
            err = download(source.value, copy, dest, file, options);
        else
            err = copy_from_folder(fs::path(source.value) / file.name, copy, dest, file);
        if (err) return err;
    }
    Json unzip = Json::object();
    unzip["step"] = "unzip";
    emit(unzip);
    if (!unpack_archive(options.folder / options.archive_name, options.folder))
        return std::string("Giải nén gói AI lỗi.");
    return std::nullopt;
}

}  // namespace

void install_pack(const PackSource& source, const PackEventSink& emit) {
    install_pack(source, emit, default_pack_install_options());
}

void install_pack(const PackSource& source, const PackEventSink& emit, const PackInstallOptions& options) {
    PackJobFlags& flags = pack_job_flags();
    std::optional<std::string> err;
    try {
        err = run_job(source, emit, options, flags);
    } catch (const std::exception& e) {
        // A library fault must still end the job with its one end event.
        err = e.what();
    }
    if (!err) write_log_line("INFO", "goi AI: xong");
    flags.busy.store(false);
    if (err) write_log_line("LOI", fmt::format("goi AI: {}", *err));
    Json end = Json::object();
    end["end"] = true;
    end["ok"] = !err.has_value();
    end["error"] = err ? Json(*err) : Json(nullptr);
    emit(end);
}

}  // namespace vonu
