#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>

#include "common/log.h"
#include "stomach/stomach_texts.h"
#include "stomach_fixture.h"

namespace mewlark {
namespace {

using platform::fake::FileOp;
using test::read_bytes;
using test::StomachFixture;
namespace fs = std::filesystem;
namespace text = stomach_text;

std::string host(std::string_view a, const std::string& b = "", std::string_view c = "") {
    return std::string(kHostPrefix) + std::string(a) + b + std::string(c) + "\n";
}
std::string meta(const std::string& id) { return id + std::string(text::kSidecarSuffix); }
std::string at(const std::string& path, std::string_view why) { return path + std::string(text::kPathErrorSep) + std::string(why); }

using Store = StomachFixture;

TEST_F(Store, RoundTripKeepsEveryByteAndItsRecordOfOrigin) {
    std::mt19937_64 rng(7);
    const std::string blob = test::random_bytes(rng, 300000);
    const std::string a = put("docs/a.bin", blob);
    const std::string inner = test::random_bytes(rng, 1000);
    put("docs/folder/inner.txt", inner);
    const std::string folder = (home / "docs/folder/").string();  // trailing separator: name "folder"

    testing::internal::CaptureStdout();
    auto eaten = store.eat_file({a, folder});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), host(text::kAteLog, "2", text::kAteLogTail));
    ASSERT_TRUE(eaten) << eaten.error();
    EXPECT_EQ(test::stayed_why(eaten), "");
    EXPECT_EQ(eaten->eaten, 2u);

    const std::string id_a = stamp() + "_0_a.bin", id_f = stamp() + "_1_folder";
    EXPECT_EQ(stomach_names(), (std::vector<std::string>{id_a, meta(id_a), id_f, meta(id_f)}));
    EXPECT_EQ(read_bytes(stomach() / meta(id_a)), a);
    EXPECT_EQ(read_bytes(stomach() / meta(id_f)), folder);
    EXPECT_EQ(read_bytes(stomach() / id_a), blob);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(home / "docs/folder"));

    auto rows = store.stomach_list();
    ASSERT_TRUE(rows);
    EXPECT_EQ(shell::json_text(entries_json(*rows)),
              shell::json_text(shell::OrderedJson::parse(
                  R"([{"id":")" + id_f + R"(","name":"folder","orig":")" + folder + R"("},)"
                  R"({"id":")" + id_a + R"(","name":"a.bin","orig":")" + a + R"("}])")));

    for (auto [id, dest] : {std::pair{id_a, a}, std::pair{id_f, folder}}) {
        testing::internal::CaptureStdout();
        auto back = store.stomach_restore(id);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), host(text::kRestoredLog, id + std::string(text::kRestoredLogArrow) + dest));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, dest);
    }
    EXPECT_EQ(read_bytes(a), blob);
    EXPECT_EQ(read_bytes(home / "docs/folder/inner.txt"), inner);
    EXPECT_TRUE(stomach_names().empty());
}

TEST_F(Store, NamesOfItems) {
    const std::pair<const char*, const char*> finals[] = {
        {"/a/b.txt", "b.txt"}, {"/a/b/", "b"}, {"/a/b//", "b"}, {"/a/b/.", "b"}, {"rel", "rel"},
        {"/", "file"}, {"/a/..", "file"}, {"", "file"}, {".", "file"}, {"/a/.hidden", ".hidden"},
    };
    for (auto [path, name] : finals) EXPECT_EQ(final_component(path), name) << path;
    const std::pair<const char*, const char*> names[] = {
        {"1700000000000_0_x.txt", "x.txt"}, {"1700000000000_3_3_x_y.txt", "3_x_y.txt"},
        {"a_b", "a_b"}, {"plain", "plain"}, {"1_2_", ""},
    };
    for (auto [id, name] : names) EXPECT_EQ(entry_name(id), name) << id;
}

TEST_F(Store, CollisionsNeverReuseANameOrItsSidecarName) {
    const std::string s = stamp();
    // Two x.txt from two folders in one call: their own indices, their own sidecars.
    ASSERT_TRUE(store.eat_file({put("one/x.txt", "1"), put("two/x.txt", "2")}));
    EXPECT_EQ(read_bytes(stomach() / (s + "_0_x.txt")), "1");
    EXPECT_EQ(read_bytes(stomach() / (s + "_1_x.txt")), "2");
    EXPECT_EQ(read_bytes(stomach() / meta(s + "_1_x.txt")), (home / "two/x.txt").string());

    // Same millisecond again: the collision number starts at the items already stored by this call
    // and rises past every taken name; a name whose sidecar name is taken is taken.
    test::write_bytes(stomach() / (s + "_1_y.txt"), "occupied");
    test::write_bytes(stomach() / (s + "_1_1_y.txt"), "occupied");
    test::write_bytes(stomach() / meta(s + "_2_z.txt"), "a stray record");
    auto r = store.eat_file({put("x.txt", "3"), put("y.txt", "4"), put("z.txt", "5")});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->eaten, 3u);
    EXPECT_EQ(read_bytes(stomach() / (s + "_0_0_x.txt")), "3");
    EXPECT_EQ(read_bytes(stomach() / (s + "_1_2_y.txt")), "4");
    EXPECT_EQ(read_bytes(stomach() / (s + "_2_2_z.txt")), "5");
    EXPECT_EQ(read_bytes(stomach() / (s + "_1_y.txt")), "occupied");
    EXPECT_EQ(read_bytes(stomach() / meta(s + "_2_z.txt")), "a stray record");
    auto rows = store.stomach_list();
    ASSERT_TRUE(rows);
    auto row = std::find_if(rows->begin(), rows->end(), [&](auto& e) { return e.id == s + "_1_2_y.txt"; });
    ASSERT_NE(row, rows->end());
    EXPECT_EQ(row->name, "2_y.txt");
    EXPECT_EQ(row->orig, (home / "y.txt").string());
}

// Injected faults while eating the third of three paths: the first two stay eaten with their
// records, the third stays where it was, nothing half-done is left, and no count is logged.
TEST_F(Store, FailureInMidBatchKeepsWhatWasEatenAndTouchesNothingElse) {
    struct Case {
        const char* what;
        FileOp op;    // the operation that fails for the third path (the first two never fail)
        int code;     // 0: the third path simply does not exist
        std::string why;
    };
    const Case cases[] = {
        {"missing path", FileOp::Probe, 0, std::string(text::kPathGone)},
        {"sidecar cannot be written", FileOp::Write, ENOSPC, os_error_text(ENOSPC)},
        {"sidecar cannot be renamed", FileOp::Rename, EIO, os_error_text(EIO)},
        {"item cannot be moved", FileOp::Rename, EACCES, std::string(text::kNoAccess)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(root / "data");
        fs::remove_all(home);
        const std::string a = put("a.txt", "A"), b = put("b.txt", "B");
        const std::string c = k.code ? put("c.txt", "C") : (home / "c.txt").string();
        int renames = 0, records = 0;
        const bool item_move = std::string(k.what) == "item cannot be moved";
        files.fault = [&](FileOp op, const fs::path& p) {
            if (op != k.op || !k.code) return 0;
            const bool record = p.filename().string().starts_with(".record-");
            if (op == FileOp::Write) return ++records == 3 ? k.code : 0;  // the third path's record
            if (op == FileOp::Rename && record && !item_move) return ++records == 3 ? k.code : 0;
            if (op == FileOp::Rename && p == fs::path(c) && item_move) return ++renames, k.code;
            return 0;
        };
        testing::internal::CaptureStdout();
        auto r = store.eat_file({a, b, c});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), host(text::kAteLog, "2", text::kAteLogTail));
        files.fault = nullptr;
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->eaten, 2u);
        EXPECT_EQ(r->stayed, 1u);
        EXPECT_EQ(r->why, at(c, k.why));
        const std::string s = stamp();
        EXPECT_EQ(stomach_names(), (std::vector<std::string>{s + "_0_a.txt", meta(s + "_0_a.txt"),
                                                             s + "_1_b.txt", meta(s + "_1_b.txt")}));
        if (k.code) {
            EXPECT_EQ(read_bytes(c), "C");
        }
        if (item_move) {
            EXPECT_EQ(renames, 1) << "no copy in place of a refused rename";
        }
    }
}

TEST_F(Store, RestoreNeverReplacesWhatNowLiesAtTheOrigin) {
    const std::string a = put("docs/a.txt", "old");
    ASSERT_TRUE(store.eat_file({a}));
    const std::string id = stamp() + "_0_a.txt";
    put("docs/a.txt", "new");
    auto r = store.stomach_restore(id);
    ASSERT_TRUE(r) << r.error();
    const std::string once = (home / "docs" / (std::string(text::kRestorePrefix) + "a.txt")).string();
    EXPECT_EQ(*r, once);
    EXPECT_EQ(read_bytes(once), "old");
    EXPECT_EQ(read_bytes(a), "new");

    clock_ms += 5;
    ASSERT_TRUE(store.eat_file({once}));
    put("docs/" + std::string(text::kRestorePrefix) + "a.txt", "newer");
    auto twice = store.stomach_restore(stamp() + "_0_" + std::string(text::kRestorePrefix) + "a.txt");
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(*twice, (home / "docs" / (std::string(text::kRestorePrefix) + std::string(text::kRestorePrefix) + "a.txt")).string());
    EXPECT_EQ(read_bytes(*twice), "old");
    EXPECT_EQ(read_bytes(once), "newer");
    EXPECT_TRUE(stomach_names().empty());
}

TEST_F(Store, RestoreTakesOnlyThePlainIdOfAnItemWithARecord) {
    const std::string a = put("a.txt", "A");
    ASSERT_TRUE(store.eat_file({a, put("b.txt", "B"), put("c.txt", "C")}));
    const std::string s = stamp();
    fs::remove(stomach() / meta(s + "_1_b.txt"));
    test::write_bytes(stomach() / meta(s + "_2_c.txt"), "");
    test::write_bytes(root / "outside.txt", "x");
    const std::string bad(text::kBadId), none(text::kNoOrigin);
    const std::pair<std::string, std::string> cases[] = {
        {"../outside.txt", bad}, {"a/b", bad}, {"a\\b", bad}, {"..", bad}, {"x..y", bad}, {"", bad},
        {".", bad}, {s + "_9_nothing.txt", bad}, {meta(s + "_0_a.txt"), bad},
        {std::string("x\0y", 3), bad}, {s + "_1_b.txt", none}, {s + "_2_c.txt", none},
    };
    const auto before = stomach_names();
    for (const auto& [id, why] : cases) {
        auto r = store.stomach_restore(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), why) << id;
    }
    EXPECT_EQ(stomach_names(), before);
    EXPECT_EQ(read_bytes(root / "outside.txt"), "x");
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(Store, FlushRecyclesEachItemAndDropsARecordOnlyAfterItsItemWent) {
    testing::internal::CaptureStdout();
    auto none = store.stomach_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), host(text::kFlushedLog, "0", text::kFlushedLogTail));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->flushed, 0u);
    EXPECT_EQ(shell::json_text(flush_json(*none)), "0");

    put("d/inner", "I");
    ASSERT_TRUE(store.eat_file({put("a.txt", "A"), put("b.txt", "B"), (home / "d").string()}));
    const std::string s = stamp();
    trash.refuse = [&](const fs::path& p) { return p.filename() == s + "_1_b.txt"; };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto n = store.stomach_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), host(text::kFlushedLog, "2", text::kFlushedLogTail));
    // The one that stays says why in the log and in the answer.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              host(text::kStaysLog, s + "_1_b.txt", std::string(text::kStaysLogSep) + "trash refused"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->flushed, 2u);
    EXPECT_EQ(n->stayed, 1u);
    EXPECT_EQ(shell::json_text(flush_json(*n)), R"({"flushed":2,"stayed":1,"why":"trash refused"})");
    EXPECT_EQ(stomach_names(), (std::vector<std::string>{s + "_1_b.txt", meta(s + "_1_b.txt")}));
    ASSERT_EQ(trash.received.size(), 2u);
    for (const auto& p : trash.received) EXPECT_TRUE(p.is_absolute());
    // The trash records each item's origin, not its place in the stomach.
    std::vector<fs::path> origins = trash.origins;
    std::sort(origins.begin(), origins.end());
    EXPECT_EQ(origins, (std::vector<fs::path>{home / "a.txt", home / "d"}));
    // The one that stayed is still listed with its origin and goes home on request.
    auto rows = store.stomach_list();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].orig, (home / "b.txt").string());
    ASSERT_TRUE(store.stomach_restore(s + "_1_b.txt"));
    EXPECT_EQ(read_bytes(home / "b.txt"), "B");
}

// Only a record that names an absolute place becomes the trash's origin; an item without one (or
// with one that says nothing usable) is recorded where it lies. When nothing can go, the answer
// counts every item that stayed.
TEST_F(Store, FlushRecordsTheOriginOnlyWhenTheRecordNamesOne) {
    const std::string s = stamp();
    const std::pair<std::string, std::string> cases[] = {
        // id, record (none when empty)
        {s + "_0_a.txt", "/home/u/docs/a.txt"},
        {s + "_1_folder", "/home/u/folder//"},
        {s + "_2_rel.txt", "rel.txt"},
        {s + "_3_none.txt", ""},
        {s + "_4_dots", "/home/u/.."},
    };
    std::vector<fs::path> want;
    for (const auto& [id, record] : cases) {
        test::write_bytes(stomach() / id, "x");
        if (!record.empty()) test::write_bytes(stomach() / meta(id), record);
    }
    want = {"/home/u/docs/a.txt", "/home/u/folder", fs::absolute(stomach() / (s + "_2_rel.txt")),
            fs::absolute(stomach() / (s + "_3_none.txt")), fs::absolute(stomach() / (s + "_4_dots"))};
    trash.refuse = [](const fs::path&) { return true; };
    testing::internal::CaptureStderr();
    auto refused = store.stomach_flush();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused);
    EXPECT_EQ(shell::json_text(flush_json(*refused)), R"({"flushed":0,"stayed":5,"why":"trash refused"})");
    EXPECT_EQ(stomach_names().size(), 9u) << "every item and record stays";

    trash.refuse = nullptr;
    auto n = store.stomach_flush();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->flushed, 5u);
    EXPECT_EQ(n->stayed, 0u);
    ASSERT_EQ(trash.received.size(), 5u);
    for (std::size_t i = 0; i < trash.received.size(); ++i) {
        const std::string id = trash.received[i].filename().string();
        const auto at = std::find_if(std::begin(cases), std::end(cases), [&](const auto& c) { return c.first == id; });
        ASSERT_NE(at, std::end(cases)) << id;
        EXPECT_EQ(trash.origins[i], want[std::size_t(at - std::begin(cases))]) << id;
    }
    EXPECT_TRUE(stomach_names().empty());
}

// An eaten item whose own name ends in ".meta" is an item like any other, with or without its own
// record; only a ".meta" file that reads as the record of a stored item beside it is a record.
// Whatever cannot be proven a record is listed and goes to the trash: nothing is ever unlinked.
TEST_F(Store, ItemsNamedLikeRecordsAreListedAndRecycledNeverDeleted) {
    struct Case {
        const char* what;
        bool keep_records;
    };
    for (const Case k : {Case{"with their records", true}, Case{"without their records", false}}) {
        SCOPED_TRACE(k.what);
        fs::remove_all(data);
        fs::remove_all(trash.folder());
        fs::create_directories(trash.folder());
        trash.received.clear();
        trash.origins.clear();
        const std::string notes = put("notes.meta", "N"), txt = put("a.txt.meta", "T"), dot = put(".meta", "M");
        put("dir.meta/inner", "D");
        const std::string dir = (home / "dir.meta").string();
        auto eaten = store.eat_file({notes, txt, dir, dot});
        ASSERT_TRUE(eaten) << eaten.error();
        ASSERT_EQ(eaten->eaten, 4u);
        const std::string s = stamp();
        const std::string ids[] = {s + "_0_notes.meta", s + "_1_a.txt.meta", s + "_2_dir.meta", s + "_3_.meta"};
        const std::string origins[] = {notes, txt, dir, dot};
        if (!k.keep_records)
            for (const std::string& id : ids) fs::remove(stomach() / meta(id));
        // A record whose item has left, and a record's name held by a folder beside its item.
        const std::string left = "1600000000000_0_gone.txt.meta";
        test::write_bytes(stomach() / left, "/somewhere/gone.txt");
        test::write_bytes(stomach() / "1600000000001_0_x", "X");
        test::write_bytes(stomach() / "1600000000001_0_x.meta/kept", "K");

        auto rows = store.stomach_list();
        ASSERT_TRUE(rows) << rows.error();
        std::map<std::string, std::string> listed;
        for (const auto& r : *rows) listed[r.id] = r.orig;
        std::map<std::string, std::string> want = {{left, ""}, {"1600000000001_0_x", ""}, {"1600000000001_0_x.meta", ""}};
        for (std::size_t i = 0; i < std::size(ids); ++i) want[ids[i]] = k.keep_records ? origins[i] : "";
        EXPECT_EQ(listed, want);

        auto n = store.stomach_flush();
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(n->flushed, want.size());
        EXPECT_EQ(n->stayed, 0u);
        EXPECT_TRUE(stomach_names().empty());
        std::set<std::string> gone;
        for (const auto& p : trash.received) gone.insert(p.filename().string());
        std::set<std::string> want_gone;
        for (const auto& [id, orig] : want) want_gone.insert(id);
        EXPECT_EQ(gone, want_gone) << "every item in the trash, and no record";
        for (std::size_t i = 0; i < trash.received.size(); ++i) {
            if (trash.received[i].filename() == ids[0]) {
                EXPECT_EQ(trash.origins[i], k.keep_records ? fs::path(notes) : trash.received[i]);
            }
        }
    }
}

// A record's name is never given to an item: an item stored without its record keeps the name of
// its record free of anything that would be taken for one.
TEST_F(Store, AnItemIsNeverStoredUnderTheRecordNameOfAnother) {
    ASSERT_TRUE(store.eat_file({put("a.txt", "A")}));
    const std::string s = stamp();
    fs::remove(stomach() / meta(s + "_0_a.txt"));  // its record lost
    auto r = store.eat_file({put("a.txt.meta", "user's own")});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(stomach() / meta(s + "_0_a.txt")));
    auto n = store.stomach_flush();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->flushed, 2u);
    std::set<std::string> contents;
    for (const auto& e : fs::directory_iterator(trash.folder())) contents.insert(read_bytes(e.path()));
    EXPECT_EQ(contents, (std::set<std::string>{"A", "user's own"}));
}

// A batch with one path that cannot be eaten: the good one before it is eaten, the answer tells how
// many were eaten, how many stayed and why, each cause in its own words (the other disk is blamed
// only for a folder from another filesystem, see the cross-device tests).
TEST_F(Store, ABatchWithABadPathTellsWhatWasEatenAndWhatStayedAndWhy) {
    struct Case {
        const char* what;
        std::function<std::string()> bad;  // makes the bad path
        int fault;                          // the rename of the bad path fails with it; 0: none
        std::string_view why;
    };
    const Case cases[] = {
        {"a path that is gone", [&] { return (home / "gone.txt").string(); }, 0, text::kPathGone},
        {"a folder without access", [&] { put("d/in", "I"); return (home / "d").string(); }, EACCES, text::kNoAccess},
        {"a folder not permitted", [&] { put("d/in", "I"); return (home / "d").string(); }, EPERM, text::kNotPermitted},
        {"a folder whose name got taken", [&] { put("d/in", "I"); return (home / "d").string(); }, ENOTEMPTY, text::kNameTaken},
        {"a folder holding the stomach", [&] { return data.string(); }, 0, text::kHoldsStomach},
        {"a name too long for the stomach", [&] { return put(std::string(250, 'n'), "L"); }, 0, text::kNameTooLong},
        {"the same path twice", [&] { return (home / "ok.txt").string(); }, 0, text::kSamePathTwice},
        {"the same path twice, spelled otherwise", [&] { return (home / "x/../ok.txt").string(); }, 0, text::kSamePathTwice},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(data);
        fs::remove_all(home);
        fs::create_directories(home / "x");
        const std::string ok = put("ok.txt", "OK");
        const std::string bad = k.bad();
        files.fault = [&](FileOp op, const fs::path& p) { return op == FileOp::Rename && p == fs::path(bad) ? k.fault : 0; };
        auto r = store.eat_file({ok, bad});
        files.fault = nullptr;
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->eaten, 1u);
        EXPECT_EQ(r->stayed, 1u);
        EXPECT_EQ(r->why, at(bad, k.why));
        EXPECT_EQ(shell::json_text(eat_json(*r)),
                  shell::json_text(shell::OrderedJson{{"eaten", 1}, {"stayed", 1}, {"why", at(bad, k.why)}}));
        EXPECT_EQ(read_bytes(stomach() / (stamp() + "_0_ok.txt")), "OK");
        EXPECT_EQ(stomach_names().size(), 2u) << "the eaten one and its record only";
        if (k.fault) {
            EXPECT_EQ(read_bytes(home / "d/in"), "I");
        }
    }
}

// Restore goes by a record only: an item without one stays, and so does one whose record names a
// relative origin, which would land wherever the program happens to run.
TEST_F(Store, RestoreRefusesAnItemWithoutAnAbsoluteOrigin) {
    ASSERT_TRUE(store.eat_file({put("notes.meta", "N"), put("b.txt", "B"), put("c.txt", "C")}));
    const std::string s = stamp();
    fs::remove(stomach() / meta(s + "_0_notes.meta"));
    const std::pair<std::string, std::string> relative[] = {{s + "_1_b.txt", "b.txt"}, {s + "_2_c.txt", "sub/c.txt"}};
    for (const auto& [id, origin] : relative) {
        fs::remove(stomach() / meta(id));
        test::write_bytes(stomach() / meta(id), origin);
    }
    auto none = store.stomach_restore(s + "_0_notes.meta");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), text::kNoOrigin);
    for (const auto& [id, origin] : relative) {
        auto r = store.stomach_restore(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), text::kOriginNotAbsolute);
        EXPECT_EQ(read_bytes(stomach() / meta(id)), origin);
    }
    EXPECT_EQ(read_bytes(stomach() / (s + "_1_b.txt")), "B");
    EXPECT_EQ(read_bytes(stomach() / (s + "_2_c.txt")), "C");
    EXPECT_FALSE(fs::exists(fs::current_path() / "b.txt"));
}

TEST_F(Store, ListIsNewestFirstAndTellsMissingOrUnreadableRecords) {
    ASSERT_TRUE(store.eat_file({put("old.txt", "1")}));
    clock_ms += 1;
    ASSERT_TRUE(store.eat_file({put("new.txt", "2"), put("newer.txt", "3")}));
    test::write_bytes(stomach() / "9_9_ab", "");
    test::write_bytes(stomach() / "9_9_a", "");
    test::write_bytes(stomach() / meta("9_9_a"), std::string("\xff\xfe", 2));  // not text
    auto rows = store.stomach_list();
    ASSERT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& r : *rows) ids.push_back(r.id);
    const std::string later = std::to_string(clock_ms), earlier = std::to_string(clock_ms - 1);
    EXPECT_EQ(ids, (std::vector<std::string>{"9_9_ab", "9_9_a", later + "_1_newer.txt", later + "_0_new.txt",
                                             earlier + "_0_old.txt"}));
    EXPECT_EQ((*rows)[0].orig, "");
    EXPECT_EQ((*rows)[1].orig, "");
}

TEST_F(Store, PathsInsideTheStomachAreNotEaten) {
    ASSERT_TRUE(store.eat_file({put("a.txt", "A")}));
    const std::string id = stamp() + "_0_a.txt";
    const auto before = stomach_names();
    for (const std::string& p : {(stomach() / id).string(), stomach().string(), (stomach() / ".").string(),
                                 (stomach() / meta(id)).string(), (data / "stomach/../stomach/x").string()}) {
        auto r = store.eat_file({p});
        ASSERT_NE(test::stayed_why(r), "") << p;
        EXPECT_EQ(test::stayed_why(r).rfind(p + std::string(text::kPathErrorSep), 0), 0u) << test::stayed_why(r);
        EXPECT_NE(test::stayed_why(r), at(p, text::kNoCrossDeviceFolders));
    }
    // A folder that holds the stomach cannot go into it either, and is told so.
    for (const std::string& p : {(stomach() / "..").string(), data.string(), root.string()}) {
        auto r = store.eat_file({p});
        ASSERT_NE(test::stayed_why(r), "") << p;
        EXPECT_EQ(test::stayed_why(r), at(p, text::kHoldsStomach));
    }
    EXPECT_EQ(stomach_names(), before);
}

// A meal that eats nothing is no meal: the answer is why its first path stayed, as a refusal, and
// nothing is logged; the later paths of the batch are not touched.
TEST_F(Store, AMealThatEatsNothingIsRefusedAndNotLogged) {
    ASSERT_TRUE(store.eat_file({put("in.txt", "I")}));
    const std::string inside = (stomach() / (stamp() + "_0_in.txt")).string();
    const std::string later = put("later.txt", "L");
    const std::pair<std::string, std::string_view> cases[] = {
        {(home / "gone.txt").string(), text::kPathGone},
        {inside, text::kAlreadyEaten},
        {(stomach() / meta(stamp() + "_0_in.txt")).string(), text::kAlreadyEaten},
        {data.string(), text::kHoldsStomach},
    };
    const auto before = stomach_names();
    for (const auto& [p, why] : cases) {
        testing::internal::CaptureStdout();
        auto r = store.eat_file({p, later});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << p;
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), at(p, why));
    }
    EXPECT_EQ(stomach_names(), before);
    EXPECT_EQ(read_bytes(later), "L");
}

// A relative path names a file only in the folder the program happens to run in: it is not eaten,
// so every record says where its item lies.
TEST_F(Store, RelativePathsAreNotEaten) {
    const std::string a = put("a.txt", "A");
    put("docs/b.txt", "B");
    const fs::path was = fs::current_path();
    fs::current_path(home);
    const std::string relative[] = {"a.txt", "./a.txt", "docs/../a.txt", "docs", "~/a.txt", ""};
    std::vector<std::string> said;
    for (const std::string& p : relative) said.push_back(test::stayed_why(store.eat_file({p})));
    // Behind one that is eaten, it stays and says why.
    auto batch = store.eat_file({a, "docs/b.txt"});
    fs::current_path(was);
    for (std::size_t i = 0; i < std::size(relative); ++i) EXPECT_EQ(said[i], at(relative[i], text::kPathNotAbsolute));
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->eaten, 1u);
    EXPECT_EQ(batch->why, at("docs/b.txt", text::kPathNotAbsolute));
    EXPECT_EQ(read_bytes(home / "docs/b.txt"), "B");
    EXPECT_EQ(stomach_names(), (std::vector<std::string>{stamp() + "_0_a.txt", meta(stamp() + "_0_a.txt")}));
}

// A path whose last part is "." or ".." names a folder only by way of another (a parent, a link's
// target): it is refused in its own words whatever lies there, and nothing moves. The stomach, a
// folder holding it and the root are refused as such.
TEST_F(Store, PathsEndingInDotsAreRefusedAndNothingMoves) {
    put("docs/sub/in.txt", "I");
    const std::string file = put("a.txt", "A");
    fs::create_directory_symlink(home / "docs", home / "link");
    ASSERT_TRUE(store.eat_file({put("eaten.txt", "E")}));
    const std::string d = (home / "docs").string(), link = (home / "link").string();
    const std::string_view dots = text::kPathEndsInDots;
    const std::pair<std::string, std::string_view> cases[] = {
        {d + "/.", dots}, {d + "/..", dots}, {d + "/./", dots}, {d + "/..//", dots}, {d + "/sub/..", dots},
        {d + "/./.", dots}, {file + "/.", dots}, {file + "/..", dots}, {(home / "missing/.").string(), dots},
        {link + "/.", dots}, {link + "/..", dots}, {(stomach() / ".").string(), text::kAlreadyEaten},
        {(stomach() / "..").string(), text::kHoldsStomach}, {root.string() + "/.", text::kHoldsStomach},
        {"/.", text::kHoldsStomach}, {"/..", text::kHoldsStomach}, {"/./", text::kHoldsStomach},
    };
    const auto before = stomach_names();
    for (const auto& [p, why] : cases) EXPECT_EQ(test::stayed_why(store.eat_file({p})), at(p, why));
    EXPECT_EQ(stomach_names(), before);
    // Behind one that is eaten, it stays and says why.
    auto batch = store.eat_file({put("ok.txt", "OK"), d + "/."});
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->eaten, 1u);
    EXPECT_EQ(batch->why, at(d + "/.", dots));
    EXPECT_EQ(read_bytes(home / "docs/sub/in.txt"), "I");
    EXPECT_EQ(read_bytes(file), "A");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(Store, APathWithANulNamesNoFile) {
    const std::string a = put("a.txt", "A");
    const std::string p = a + std::string("\0.jpg", 5);
    auto r = store.eat_file({p});
    ASSERT_NE(test::stayed_why(r), "");
    EXPECT_EQ(test::stayed_why(r), at(p, text::kPathHasNul));
    EXPECT_EQ(read_bytes(a), "A");
    EXPECT_TRUE(stomach_names().empty());
    // A record holding one is no record.
    ASSERT_TRUE(store.eat_file({a}));
    const std::string id = stamp() + "_0_a.txt";
    fs::remove(stomach() / meta(id));
    test::write_bytes(stomach() / meta(id), p);
    auto back = store.stomach_restore(id);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), text::kNoOrigin);
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(Store, AnEmptyMealStillMakesTheStomach) {
    testing::internal::CaptureStdout();
    auto r = store.eat_file({});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), host(text::kAteLog, "0", text::kAteLogTail));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->eaten, 0u);
    EXPECT_EQ(r->stayed, 0u);
    EXPECT_TRUE(fs::is_directory(stomach()));
}

TEST_F(Store, WithoutAStomachFolderEveryCommandAnswersWhy) {
    test::write_bytes(data, "a file where the data folder should be");
    const std::string a = put("a.txt", "A");
    auto eat = store.eat_file({a});
    auto list = store.stomach_list();
    auto restore = store.stomach_restore("1_0_a.txt");
    auto flush = store.stomach_flush();
    ASSERT_FALSE(eat);
    ASSERT_FALSE(list);
    ASSERT_FALSE(restore);
    ASSERT_FALSE(flush);
    EXPECT_EQ(eat.error(), os_error_text(ENOTDIR));
    EXPECT_EQ(list.error(), eat.error());
    EXPECT_EQ(restore.error(), eat.error());
    EXPECT_EQ(flush.error(), eat.error());
    EXPECT_EQ(read_bytes(a), "A");
}

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

TEST_F(Store, OnlyItsOwnerCanLookIntoTheStomach) {
    using P = fs::perms;
    const std::string a = put("a.txt", "A"), b = put("b.txt", "B");
    fs::permissions(a, P::owner_read | P::owner_write | P::group_read | P::others_read);
    fs::permissions(b, P::owner_read | P::owner_write | P::others_read);
    ASSERT_TRUE(store.eat_file({a, b}));
    const std::string s = stamp();
    EXPECT_EQ(mode_of(stomach()), P::owner_all);
    EXPECT_EQ(mode_of(stomach() / meta(s + "_0_a.txt")), P::owner_read | P::owner_write);
    // The items keep their own modes, so they come back as they were.
    EXPECT_EQ(mode_of(stomach() / (s + "_0_a.txt")), P::owner_read | P::owner_write | P::group_read | P::others_read);
    EXPECT_EQ(mode_of(stomach() / (s + "_1_b.txt")), P::owner_read | P::owner_write | P::others_read);

    // One made open before: tightened at start, and by any command.
    fs::permissions(stomach(), P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
    store.clear_leftovers();
    EXPECT_EQ(mode_of(stomach()), P::owner_all);
    fs::permissions(stomach(), P::all);
    ASSERT_TRUE(store.stomach_list());
    EXPECT_EQ(mode_of(stomach()), P::owner_all);
}

// A stomach the user moved elsewhere and linked back is followed (and kept private there); any
// other thing in its place is refused by every command and by the start-up clean-up alike.
TEST_F(Store, AStomachReplacedByALinkOrAFileIsLeftAloneUnlessTheUserLinkedTheirOwnFolder) {
    const bool root_user = ::geteuid() == 0;
    const fs::path elsewhere = root / "elsewhere";
    const std::string a = put("a.txt", "A");
    struct Case {
        const char* what;
        std::function<bool()> make;  // makes stomach() and, where it leads, `elsewhere`; false: not here
        bool followed;
    };
    auto folder = [&] {
        fs::create_directories(elsewhere);
        fs::permissions(elsewhere, fs::perms::all);
    };
    const Case cases[] = {
        {"a file", [&] { test::write_bytes(stomach(), "F"); return true; }, false},
        {"the user's link to a file of theirs",
         [&] {
             test::write_bytes(elsewhere, "F");
             fs::create_symlink(elsewhere, stomach());
             return true;
         },
         false},
        {"the user's link to a folder of another user",
         [&] {
             if (root_user) {
                 folder();
                 EXPECT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
                 fs::create_directory_symlink(elsewhere, stomach());
             } else {
                 fs::create_directory_symlink("/", stomach());
             }
             return true;
         },
         false},
        {"another user's link to the user's folder",
         [&] {
             if (!root_user) return false;  // only root makes a link another user owns
             folder();
             fs::create_directory_symlink(elsewhere, stomach());
             EXPECT_EQ(::lchown(stomach().c_str(), 65534, 65534), 0);
             return true;
         },
         false},
        {"the user's link to a folder of theirs",
         [&] {
             folder();
             fs::create_directory_symlink(elsewhere, stomach());
             return true;
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(stomach());
        fs::remove_all(elsewhere);
        fs::create_directories(data);
        if (!k.make()) continue;
        const bool into_folder = fs::is_directory(elsewhere);
        if (into_folder) test::write_bytes(elsewhere / ".mewlark-copy-0.part", "half");
        EXPECT_EQ(store.clear_leftovers(), k.followed ? 1u : 0u);
        auto eat = store.eat_file({a});
        auto list = store.stomach_list();
        auto flush = store.stomach_flush();
        if (!k.followed) {
            ASSERT_FALSE(eat);
            ASSERT_FALSE(list);
            ASSERT_FALSE(flush);
            EXPECT_EQ(eat.error(), text::kStomachNotOurs);
            EXPECT_EQ(list.error(), text::kStomachNotOurs);
            EXPECT_EQ(read_bytes(a), "A");
            if (into_folder) {
                EXPECT_TRUE(fs::exists(elsewhere / ".mewlark-copy-0.part"));
                EXPECT_EQ(mode_of(elsewhere), fs::perms::all);
            }
            continue;
        }
        ASSERT_TRUE(eat) << eat.error();
        EXPECT_EQ(eat->eaten, 1u);
        ASSERT_TRUE(list) << list.error();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].orig, a);
        EXPECT_EQ(mode_of(elsewhere), fs::perms::owner_all);
        ASSERT_TRUE(flush) << flush.error();
        EXPECT_EQ(flush->flushed, 1u);
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_TRUE(fs::is_symlink(stomach()));
        EXPECT_EQ(trash.kept_out.back(), fs::canonical(elsewhere)) << "no trash inside the stomach where it really is";
        put("a.txt", "A");
    }
    int probes = 0;
    files.fault = [&](FileOp op, const fs::path& p) {
        if (op == FileOp::Probe && p.parent_path() == stomach()) return ++probes, EACCES;
        return op == FileOp::List ? EACCES : 0;
    };
    auto eat = store.eat_file({a});
    auto list = store.stomach_list();
    EXPECT_EQ(test::stayed_why(eat), at(a, os_error_text(EACCES)));
    EXPECT_EQ(probes, 1);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), os_error_text(EACCES));
    EXPECT_EQ(read_bytes(a), "A");
}

TEST_F(Store, RecordsThatCannotReachTheDiskMeanNothingIsEaten) {
    const std::string a = put("a.txt", "A"), b = put("b.txt", "B");
    files.fault = [](FileOp op, const fs::path&) { return op == FileOp::Sync ? EIO : 0; };
    auto r = store.eat_file({a, b});
    files.fault = nullptr;
    ASSERT_NE(test::stayed_why(r), "");
    EXPECT_EQ(test::stayed_why(r), at(a, os_error_text(EIO)));
    EXPECT_TRUE(stomach_names().empty());
    EXPECT_EQ(read_bytes(a), "A");
    EXPECT_EQ(read_bytes(b), "B");
}

}  // namespace
}  // namespace mewlark

namespace mewlark {
namespace {

using platform::fake::FileOp;
using test::read_bytes;
namespace fs = std::filesystem;
namespace text = stomach_text;

using StoreNames = test::StomachFixture;

std::string record_of(const std::string& id) { return id + std::string(text::kSidecarSuffix); }

// Ordinary Linux names holding "..", "\" or starting with a dot come back like any other.
TEST_F(StoreNames, ItemsWithDotsAndBackslashesInTheirNamesComeBack) {
    const std::string names[] = {"report..final.txt", "a\\b.txt", "..hidden", "trailing..", "\\"};
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(put("docs/" + n, "bytes of " + n));
    ASSERT_TRUE(store.eat_file(paths));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string id = stamp() + "_" + std::to_string(i) + "_" + names[i];
        auto back = store.stomach_restore(id);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, paths[i]);
        EXPECT_EQ(read_bytes(paths[i]), "bytes of " + names[i]);
    }
    EXPECT_TRUE(stomach_names().empty());
}

// The origin's folder was removed (or a file now has its name): the answer says so and the item
// waits in the stomach with its record.
TEST_F(StoreNames, RestoreIntoAFolderThatIsGoneSaysSoAndKeepsTheItem) {
    const std::string a = put("docs/a.txt", "A");
    put("docs/folder/inner", "I");
    const std::string folder = (home / "docs/folder").string();
    ASSERT_TRUE(store.eat_file({a, folder}));
    const std::string id_a = stamp() + "_0_a.txt", id_f = stamp() + "_1_folder";
    for (bool file_in_its_place : {false, true}) {
        SCOPED_TRACE(file_in_its_place ? "a file where the folder was" : "folder removed");
        fs::remove_all(home / "docs");
        if (file_in_its_place) test::write_bytes(home / "docs", "not a folder");
        for (const std::string& id : {id_a, id_f}) {
            auto r = store.stomach_restore(id);
            ASSERT_FALSE(r) << id;
            EXPECT_EQ(r.error(), text::kOriginFolderGone) << id;
        }
        EXPECT_EQ(stomach_names(), (std::vector<std::string>{id_a, record_of(id_a), id_f, record_of(id_f)}));
    }
    fs::remove_all(home / "docs");
    fs::create_directories(home / "docs");
    ASSERT_TRUE(store.stomach_restore(id_a));
    ASSERT_TRUE(store.stomach_restore(id_f));
    EXPECT_EQ(read_bytes(a), "A");
    EXPECT_EQ(read_bytes(home / "docs/folder/inner"), "I");
}

// What a copy or a record killed half-way leaves in the stomach: never listed or recycled as an
// item, and removed by the start-up unless some process is still writing it. Items whose own
// names look like those working names are items like any other.
TEST_F(StoreNames, LeftoversOfAKilledCopyGoAtStartUpAndNothingElseDoes) {
    const std::string look_alike = put(".mewlark-copy-1.part", "an item");
    const std::string record_like = put(".record-7.meta", "another item");
    ASSERT_TRUE(store.eat_file({look_alike, record_like}));
    const std::string id0 = stamp() + "_0_.mewlark-copy-1.part", id1 = stamp() + "_1_.record-7.meta";
    test::write_bytes(stomach() / ".mewlark-copy-0.part", std::string(5000, 'h'));
    test::write_bytes(stomach() / ".record-3.meta", "/home/half");
    test::write_bytes(stomach() / ".mewlark-copy-2.part", "still being written");
    const int writer = ::open((stomach() / ".mewlark-copy-2.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    auto rows = store.stomach_list();
    ASSERT_TRUE(rows);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& r : *rows) listed.emplace_back(r.id, r.orig);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{id1, record_like}, {id0, look_alike}}));

    EXPECT_EQ(store.clear_leftovers(), 2u);
    EXPECT_EQ(stomach_names(), (std::vector<std::string>{".mewlark-copy-2.part", id0, record_of(id0), id1,
                                                         record_of(id1)}));
    auto n = store.stomach_flush();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->flushed, 2u);
    EXPECT_EQ(stomach_names(), (std::vector<std::string>{".mewlark-copy-2.part"}));
    ::close(writer);
    EXPECT_EQ(store.clear_leftovers(), 1u);
    EXPECT_TRUE(stomach_names().empty());
}

}  // namespace
}  // namespace mewlark
