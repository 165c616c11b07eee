// Whether a path lies in a folder, as the trash's mount points and the stomach's own folder ask it.
#include <gtest/gtest.h>

#include "base/path_within.h"

namespace {

TEST(BasePathWithin, ByWholePartsOnly) {
    struct Row {
        const char* inner;
        const char* outer;
        bool within;
    };
    const Row rows[] = {
        {"/a/b/c", "/a/b", true},
        {"/a/b", "/a/b", true},
        {"/a/b/", "/a/b", true},
        {"/a/b/c", "/a/b/", true},  // a folder written with its separator
        {"/a/bc", "/a/b", false},   // a longer name, not a folder below
        {"/a", "/a/b", false},
        {"/x", "/", true},
        {"/", "/", true},
        {"a/b", "/a", false},       // relative is not below an absolute folder
        {"/a/b/../c", "/a/b", true},  // parts as written: resolved by the caller
    };
    for (const Row& row : rows) EXPECT_EQ(base::within(row.inner, row.outer), row.within) << row.inner << " in " << row.outer;
}

}  // namespace
