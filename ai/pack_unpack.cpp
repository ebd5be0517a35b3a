// The server archive is unpacked into a staging folder inside the pack folder,
// flushed, and only then moved into place, so a failed or killed unpack leaves
// the installed server as it was. Renaming the whole staging folder marks the
// point after which the move is finished rather than undone: a move cut short
// is completed by the next unpack, and the local status reports the server
// missing until then.
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ai/pack_installer.h"
#include "platform/process.h"

namespace vonu {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

using ReadPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

// An entry name that would leave the folder before any prefixing, or that
// would land on one of the staging folders.
bool refused(const char* name) {
    if (name == nullptr || *name == '\0' || *name == '/') return true;
    fs::path p(name);
    bool top = true;
    for (const auto& part : p) {
        if (part == "..") return true;
        if (part == "." || part.empty()) continue;
        if (top && (part == kUnpackStaging || part == kUnpackMoving)) return true;
        top = false;
    }
    return false;
}

bool copy_data(archive* in, archive* out) {
    const void* buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r != ARCHIVE_OK) return false;
        if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) return false;
    }
}

bool extract(const fs::path& archive_path, const fs::path& into) {
    ReadPtr in(archive_read_new(), archive_read_free);
    WritePtr out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return false;
    archive_read_support_format_zip(in.get());
    archive_read_support_filter_all(in.get());
    // Entry names are joined to the folder below, so the absolute-path guard is
    // applied to the archive's own names (refused) rather than to the joined path.
    // Modes: the basic bits under the umask (no set-ID or sticky bits from a
    // downloaded archive); the execute bits of the server and tools survive.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK) return false;
    archive_entry* entry;
    for (;;) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return false;
        const char* name = archive_entry_pathname(entry);
        if (refused(name)) return false;
        std::string full = (into / name).string();
        archive_entry_set_pathname(entry, full.c_str());
        if (const char* link = archive_entry_hardlink(entry)) {
            if (refused(link)) return false;
            std::string full_link = (into / link).string();
            archive_entry_set_hardlink(entry, full_link.c_str());
        }
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return false;
        if (archive_entry_size(entry) > 0 && !copy_data(in.get(), out.get())) return false;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
    }
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

bool fsync_fd(int fd) { return ::fsync(fd) == 0; }

bool fsync_path(const fs::path& p, int flags) {
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags));
    return fd && fsync_fd(fd.get());
}

// Every file and folder of the tree reaches the disk before the tree is used.
// A file the archive made unreadable is flushed with its whole file system.
bool flush_tree(const fs::path& dir, bool& whole_fs) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto type = it->symlink_status(ec).type();
        if (ec) return false;
        if (type == fs::file_type::directory) {
            if (!flush_tree(it->path(), whole_fs)) return false;
        } else if (type == fs::file_type::regular) {
            UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!fd && errno == EACCES)
                whole_fs = true;
            else if (!fd || !fsync_fd(fd.get()))
                return false;
        }
    }
    return !ec && fsync_path(dir, O_DIRECTORY);
}

bool flush_tree(const fs::path& dir) {
    bool whole_fs = false;
    if (!flush_tree(dir, whole_fs)) return false;
    if (!whole_fs) return true;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::syncfs(fd.get()) == 0;
}

fs::file_type type_of(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type();  // not_found on any failure to look
}

// Moves src over dst. A folder is merged into a folder of the same name (never
// through a symbolic link); anything else replaces what is there. Each step
// can be repeated after a kill: what was moved is gone from src.
bool move_entry(const fs::path& src, const fs::path& dst) {
    const auto s = type_of(src);
    const auto d = type_of(dst);
    std::error_code ec;
    if (s == fs::file_type::directory && d == fs::file_type::directory) {
        for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec))
            if (!move_entry(it->path(), dst / it->path().filename())) return false;
        if (ec || !fsync_path(dst, O_DIRECTORY)) return false;
        return ::rmdir(src.c_str()) == 0;
    }
    if (d == fs::file_type::directory) {
        fs::remove_all(dst, ec);
        if (ec) return false;
    } else if (s == fs::file_type::directory && d != fs::file_type::not_found) {
        if (::unlink(dst.c_str()) != 0) return false;
    }
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

// Moves every entry of a flushed staging folder into base, then drops it.
bool move_into_place(const fs::path& moving, const fs::path& base) {
    std::error_code ec;
    for (fs::directory_iterator it(moving, ec), end; !ec && it != end; it.increment(ec))
        if (!move_entry(it->path(), base / it->path().filename())) return false;
    if (ec || !fsync_path(base, O_DIRECTORY)) return false;
    if (::rmdir(moving.c_str()) != 0) return false;
    return fsync_path(base, O_DIRECTORY);
}

}  // namespace

bool finish_unpack_left_behind(const fs::path& folder) {
    std::error_code ec;
    const auto base = fs::canonical(folder, ec);
    if (ec) return false;
    const fs::path moving = base / kUnpackMoving;
    // A move cut short is finished: the server is a mix until then.
    if (type_of(moving) == fs::file_type::directory && !move_into_place(moving, base)) return false;
    // A staging folder never committed holds nothing the installed files need.
    fs::remove_all(base / kUnpackStaging, ec);
    return !ec;
}

bool unpack_archive(const fs::path& archive_path, const fs::path& folder) {
    if (!finish_unpack_left_behind(folder)) return false;
    // Without symbolic links in the folder's own path: the symlink guard
    // checks every component of the joined path, the folder's included.
    std::error_code ec;
    const auto base = fs::canonical(folder, ec);
    if (ec) return false;
    const fs::path staging = base / kUnpackStaging;
    const fs::path moving = base / kUnpackMoving;
    if (::mkdir(staging.c_str(), 0700) != 0) return false;
    if (!extract(archive_path, staging) || !flush_tree(staging) || ::rename(staging.c_str(), moving.c_str()) != 0) {
        fs::remove_all(staging, ec);
        return false;
    }
    // From here on the move is finished, by this call or by the next one.
    if (!fsync_path(base, O_DIRECTORY)) return false;
    return move_into_place(moving, base);
}

}  // namespace vonu
