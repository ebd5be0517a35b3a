#pragma once
// Zip archives built in memory for the installer's tests.
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace vonu::testing {

struct ZipEntry {
    std::string name;
    std::string content;
    std::string symlink;  // target, for a link entry
    unsigned perm = 0755;
};

// Entries are stored uncompressed when store is set, so a test can find and
// damage an entry's bytes.
inline std::string make_zip(const std::vector<ZipEntry>& entries, bool store = false) {
    std::vector<char> buf(8 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (store) archive_write_set_format_option(a, "zip", "compression", "store");
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& e : entries) {
        archive_entry* ent = archive_entry_new();
        archive_entry_set_pathname(ent, e.name.c_str());
        if (!e.symlink.empty()) {
            archive_entry_set_filetype(ent, AE_IFLNK);
            archive_entry_set_symlink(ent, e.symlink.c_str());
            archive_entry_set_perm(ent, 0777);
        } else {
            archive_entry_set_filetype(ent, AE_IFREG);
            archive_entry_set_perm(ent, e.perm);
            archive_entry_set_size(ent, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(a, ent);
        if (e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(ent);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

}  // namespace vonu::testing
