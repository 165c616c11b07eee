// The stomach as an ordinary user meets it: files they may not read, records they may not read.
// Each case runs in a child that has given up the power to read past a file's mode (as root too),
// and is skipped where that power cannot be given up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/path_within.h"
#include "stomach/stomach_texts.h"
#include "stomach_as_user.h"
#include "stomach_fixture.h"

namespace mewlark {
namespace {

using platform::fake::FileOp;
using test::read_bytes;
using test::record_name;
namespace fs = std::filesystem;
namespace text = stomach_text;

using AsUser = test::StomachFixture;

std::map<std::string, std::string> listed(const std::vector<StomachEntry>& rows) {
    std::map<std::string, std::string> out;
    for (const auto& r : rows) out[r.id] = r.orig;
    return out;
}

std::string shown(const std::map<std::string, std::string>& rows) {
    std::string out;
    for (const auto& [id, orig] : rows) out += id + " <- " + orig + "; ";
    return out;
}

// What the trash folder holds, by content.
std::multiset<std::string> trashed(const fs::path& folder) {
    std::multiset<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(read_bytes(e.path()));
    return out;
}

// A file of the user's named like a record that they may not read (mode 000, or another user's
// 0600 file lying in their folder) is theirs like any other: listed, restored, flushed.
TEST_F(AsUser, AnUnreadableFileNamedLikeARecordIsListedRestoredAndFlushed) {
    const std::string notes = put("notes.meta", "N");
    ASSERT_EQ(::chmod(notes.c_str(), 0), 0);
    std::vector<std::string> paths{notes};
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        const std::string theirs = put("theirs.meta", "T");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
        paths.push_back(theirs);
    }
    const std::string s = stamp();
    const std::string said = test::as_user([&]() -> std::string {
        auto eaten = store.eat_file(paths);
        if (!eaten || eaten->eaten != paths.size()) return "eat: " + test::stayed_why(eaten);
        std::string wrong;
        std::map<std::string, std::string> want{{s + "_0_notes.meta", notes}};
        if (root_user) want[s + "_1_theirs.meta"] = paths[1];
        auto rows = store.stomach_list();
        if (!rows) return "list: " + rows.error();
        if (listed(*rows) != want) wrong += "listed " + shown(listed(*rows)) + "\n";
        auto back = store.stomach_restore(s + "_0_notes.meta");
        if (!back || *back != notes) wrong += "restore: " + (back ? *back : back.error()) + "\n";
        auto n = store.stomach_flush();
        if (!n || n->flushed != paths.size() - 1 || n->stayed)
            wrong += "flush: " + (n ? shell::json_text(flush_json(*n)) : n.error()) + "\n";
        return wrong;
    });
    if (said == test::kNoOrdinaryUser) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
    struct stat st;
    ASSERT_EQ(::stat(notes.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u) << "back with its own mode";
    ASSERT_EQ(::chmod(notes.c_str(), 0600), 0);
    EXPECT_EQ(read_bytes(notes), "N");
    EXPECT_TRUE(stomach_names().empty());
    EXPECT_EQ(trashed(trash.folder()), root_user ? std::multiset<std::string>{"T"} : std::multiset<std::string>{});
}

// A record that is there but cannot be read now says nothing of where its item came from: the item
// waits in the stomach with it (listed; restore and flush say why), never going to the trash with
// the stomach as its origin, while the rest is flushed; once the record reads again it goes home.
TEST_F(AsUser, AnItemWhoseRecordCannotBeReadNowWaitsWithItAndTheRestIsFlushed) {
    bool no_user = false;
    for (const bool the_users_mode : {true, false}) {
        SCOPED_TRACE(the_users_mode ? "a record the user may not read" : "a read that fails now");
        fs::remove_all(data);
        fs::remove_all(trash.folder());
        fs::create_directories(trash.folder());
        const std::string kept = put("kept.txt", "K"), other = put("other.txt", "O");
        ASSERT_TRUE(store.eat_file({kept, other}));
        const std::string id = stamp() + "_0_kept.txt", other_id = stamp() + "_1_other.txt";
        const fs::path record = stomach() / record_name(id);
        if (the_users_mode) {
            ASSERT_EQ(::chmod(record.c_str(), 0), 0);
        }
        files.fault = [&](FileOp op, const fs::path& p) { return !the_users_mode && op == FileOp::Read && p == record ? EIO : 0; };
        auto steps = [&]() -> std::string {
            std::string wrong;
            const std::map<std::string, std::string> want{{id, ""}, {other_id, other}};
            auto rows = store.stomach_list();
            if (!rows || listed(*rows) != want) wrong += "listed " + (rows ? shown(listed(*rows)) : rows.error()) + "\n";
            auto back = store.stomach_restore(id);
            if (back || back.error() != text::kRecordUnreadableNow) wrong += "restore: " + (back ? *back : back.error()) + "\n";
            auto n = store.stomach_flush();
            const std::string answer = n ? shell::json_text(flush_json(*n)) : n.error();
            if (answer != shell::json_text(shell::OrderedJson{{"flushed", 1}, {"stayed", 1}, {"why", text::kRecordUnreadableNow}}))
                wrong += "flush: " + answer + "\n";
            for (const fs::path& o : trash.origins)
                if (base::within(o, stomach())) wrong += "trashed with the stomach as its origin: " + o.string() + "\n";
            return wrong;
        };
        const std::string said = the_users_mode ? test::as_user(steps) : test::in_child(steps);
        if (said == test::kNoOrdinaryUser) {
            no_user = true;
            continue;
        }
        EXPECT_EQ(said, "");
        EXPECT_EQ(stomach_names(), (std::vector<std::string>{id, record_name(id)}));
        EXPECT_EQ(trashed(trash.folder()), std::multiset<std::string>{"O"});
        ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
        files.fault = nullptr;
        auto back = store.stomach_restore(id);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(read_bytes(kept), "K");
        EXPECT_TRUE(stomach_names().empty());
    }
    if (no_user) GTEST_SKIP() << test::kNoOrdinaryUser;
}

}  // namespace
}  // namespace mewlark
