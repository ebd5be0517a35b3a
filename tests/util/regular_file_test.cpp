/*
 * Checks that read_regular_file returns a file's whole text up to a size bound, and refuses larger
 * files and things that are not regular files with an error code and a text. Every case of a test
 * is placed at the same path, so each has to be cleared or overwritten before the next.
 */
#include "util/regular_file.h"

#include <gtest/gtest.h>

#include "tests/support/odd_files.h"

namespace fs = std::filesystem;

TEST(RegularFile, OddThingsAreRefusedWithoutReadingThem) {
    vonu::test::TempDir dir;
    const fs::path p = dir.path() / "settings.json";
    const std::string doc = R"({"theme":"light"})";
    for (const auto& odd : vonu::test::odd_files()) {
        SCOPED_TRACE(odd.name);
        // Whatever holder keeps alive must last until the read is done, and is released before the
        // path is cleared for the next case.
        auto holder = odd.make(p, doc);
        auto r = vonu::read_regular_file(p);
        ASSERT_FALSE(r.has_value()) << "read " << r->size() << " bytes";
        EXPECT_EQ(r.error().code, odd.code) << r.error().text;
        EXPECT_FALSE(r.error().text.empty());
        // No bound is passed, so this is the default one, 16 * 1024 * 1024 bytes.
        if (odd.code == EFBIG) {
            EXPECT_EQ(r.error().text, "file larger than 16777216 bytes");
        }
        holder.reset();
        vonu::test::remove_odd(p);
    }
}

TEST(RegularFile, ReadsWholeFilesUpToTheBound) {
    vonu::test::TempDir dir;
    const fs::path p = dir.path() / "f";
    struct Case {
        std::string text;
        std::size_t max;
        bool ok;
    } cases[] = {
        {"", 8, true},
        {"12345678", 8, true},
        {"123456789", 8, false},
        {std::string(200000, 'x'), 200000, true},  // several reads
        {std::string(200001, 'x'), 200000, false},
    };
    for (const auto& c : cases) {
        vonu::test::write_text(p, c.text);
        auto r = vonu::read_regular_file(p, c.max);
        ASSERT_EQ(r.has_value(), c.ok) << c.text.size() << " of " << c.max;
        if (c.ok) {
            EXPECT_EQ(*r, c.text);
        } else {
            EXPECT_EQ(r.error().code, EFBIG);
        }
    }
    // A symlink to a regular file is that file.
    fs::create_symlink(p, dir.path() / "link");
    // The link leads to the last case's file; its 200001 bytes were refused under a bound of
    // 200000 but fit the default.
    EXPECT_EQ(vonu::read_regular_file(dir.path() / "link").value(), std::string(200001, 'x'));
}
