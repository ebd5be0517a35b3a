#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "ai/pack_installer.h"

namespace vonu {

namespace {

using ReadPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

// An entry name that would leave the folder before any prefixing.
bool escapes(const char* name) {
    if (name == nullptr || *name == '\0' || *name == '/') return true;
    std::filesystem::path p(name);
    for (const auto& part : p)
        if (part == "..") return true;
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

}  // namespace

bool unpack_archive(const std::filesystem::path& archive_path, const std::filesystem::path& folder) {
    // Without symbolic links in the folder's own path: the symlink guard
    // checks every component of the joined path, the folder's included.
    std::error_code ec;
    const auto base = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    ReadPtr in(archive_read_new(), archive_read_free);
    WritePtr out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return false;
    archive_read_support_format_zip(in.get());
    archive_read_support_filter_all(in.get());
    // Entry names are joined to the folder below, so the absolute-path guard is
    // applied to the archive's own names (escapes) rather than to the joined path.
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
        if (escapes(name)) return false;
        std::string full = (base / name).string();
        archive_entry_set_pathname(entry, full.c_str());
        if (const char* link = archive_entry_hardlink(entry)) {
            if (escapes(link)) return false;
            std::string full_link = (base / link).string();
            archive_entry_set_hardlink(entry, full_link.c_str());
        }
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return false;
        if (archive_entry_size(entry) > 0 && !copy_data(in.get(), out.get())) return false;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
    }
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

}  // namespace vonu
