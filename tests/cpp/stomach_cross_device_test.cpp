// The stomach on a second filesystem (a tmpfs), the eaten files on the first: files are copied and
// then removed at their source, folders are refused, and a failure at any step leaves the file whole
// in exactly one place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "stomach/stomach_texts.h"
#include "stomach_as_user.h"
#include "stomach_fixture.h"

namespace mewlark {
namespace {

using platform::fake::FileOp;
using test::read_bytes;
namespace fs = std::filesystem;
namespace text = stomach_text;

std::string meta(const std::string& id) { return id + std::string(text::kSidecarSuffix); }

class CrossDevice : public test::StomachFixture {
protected:
    fs::path shm = test::make_temp_dir("/dev/shm");
    CrossDevice() { data = shm / "data"; }
    ~CrossDevice() override { fs::remove_all(shm); }
    void SetUp() override {
        struct stat a, b;
        if (shm.empty() || ::stat(shm.c_str(), &a) != 0 || ::stat(root.c_str(), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "no second filesystem at /dev/shm";
    }
    std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CrossDevice, FilesTravelBothWaysWhole) {
    std::mt19937_64 rng(3);
    const std::string bytes = test::random_bytes(rng, 1 << 20);
    const std::string a = put("a.bin", bytes);
    ::chmod(a.c_str(), 0640);
    auto r = store.eat_file({a});
    ASSERT_TRUE(r) << r.error();
    const std::string id = stamp() + "_0_a.bin";
    EXPECT_EQ(stomach_names(), (std::vector<std::string>{id, meta(id)}));
    EXPECT_EQ(read_bytes(stomach() / id), bytes);
    EXPECT_EQ(fs::status(stomach() / id).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(a));

    auto back = store.stomach_restore(id);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, a);
    EXPECT_EQ(read_bytes(a), bytes);
    EXPECT_TRUE(stomach_names().empty());
    EXPECT_EQ(entries(home), (std::vector<std::string>{"a.bin"}));
}

// POSIX ACL in the kernel's extended-attribute form: owner rw, user 65534 r, group r, mask r.
std::string acl_bytes() {
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [](uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; };
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) { return le16(tag) + le16(perm) + le32(id); };
    return le32(2) + entry(0x01, 6, ~0u) + entry(0x02, 4, 65534) + entry(0x04, 4, ~0u) + entry(0x10, 4, ~0u) +
           entry(0x20, 0, ~0u);
}

std::map<std::string, std::string> xattrs_of(const fs::path& p) {
    std::map<std::string, std::string> out;
    char names[4096];
    const ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t k = ::lgetxattr(p.c_str(), names + at, value, sizeof value);
        if (k >= 0) out[names + at] = std::string(value, static_cast<std::size_t>(k));
    }
    return out;
}

// A file from another filesystem keeps what mv keeps: its extended attributes (a browser's origin
// address, the ACL) and, where this user may give it, its owner; into the stomach and back again.
TEST_F(CrossDevice, FilesKeepTheirAttributesAclAndOwnerBothWays) {
    const std::string a = put("a.bin", "bytes");
    const std::string url = "https://example.org/a.bin", acl = acl_bytes();
    ASSERT_EQ(::setxattr(a.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0), 0) << std::strerror(errno);
    ASSERT_EQ(::setxattr(a.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << std::strerror(errno);
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        ASSERT_EQ(::chown(a.c_str(), 65534, 65534), 0);
    }
    const auto before = xattrs_of(a);
    ASSERT_EQ(before.at("user.xdg.origin.url"), url);
    struct stat was;
    ASSERT_EQ(::stat(a.c_str(), &was), 0);

    auto r = store.eat_file({a});
    ASSERT_EQ(test::stayed_why(r), "");
    const fs::path item = stomach() / (stamp() + "_0_a.bin");
    for (const fs::path& p : {item, fs::path(a)}) {
        SCOPED_TRACE(p.string());
        if (p == fs::path(a)) {
            auto back = store.stomach_restore(item.filename().string());
            ASSERT_TRUE(back) << back.error();
        }
        EXPECT_EQ(read_bytes(p), "bytes");
        auto now = xattrs_of(p);
        if (!now.count("user.xdg.origin.url") && !root_user) GTEST_SKIP() << "no user attributes on this tmpfs";
        EXPECT_EQ(now, before);
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, was.st_mode);
        EXPECT_EQ(st.st_uid, was.st_uid);
        EXPECT_EQ(st.st_gid, was.st_gid);
        EXPECT_EQ(st.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    }
}

TEST_F(CrossDevice, FoldersAndMissingPathsAreRefusedUntouched) {
    put("folder/inner.txt", "I");
    const std::string folder = (home / "folder").string(), missing = (home / "missing").string();
    // Only a folder from another filesystem is blamed on the other disk; one named by way of "." or
    // ".." is refused as on one filesystem.
    for (const auto& [p, why] : {std::pair{folder, text::kNoCrossDeviceFolders}, std::pair{missing, text::kPathGone},
                                 std::pair{folder + "/.", text::kPathEndsInDots}, std::pair{folder + "/..", text::kPathEndsInDots}}) {
        auto r = store.eat_file({p});
        ASSERT_NE(test::stayed_why(r), "");
        EXPECT_EQ(test::stayed_why(r), p + std::string(text::kPathErrorSep) + std::string(why));
    }
    EXPECT_TRUE(stomach_names().empty());
    EXPECT_EQ(read_bytes(home / "folder/inner.txt"), "I");
}

// What keeps a file from moving is told in one text per cause, whether it was to be renamed or
// copied across: a file the user may not read from another filesystem, and a file in a folder they
// may not change, on either filesystem. Each stays whole where it was.
TEST_F(CrossDevice, WhatTheUserMayNotMoveIsToldAlikeOnEitherFilesystem) {
    const std::string unreadable = put("unreadable.txt", "U");
    const std::string far_locked = put("locked/a.txt", "A");
    test::write_bytes(shm / "locked/b.txt", "B");
    const std::string near_locked = (shm / "locked/b.txt").string();
    ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
    for (const fs::path& d : {home / "locked", shm / "locked"}) ASSERT_EQ(::chmod(d.c_str(), 0555), 0);
    const std::string said = test::as_user([&]() -> std::string {
        std::string wrong;
        for (const std::string& p : {unreadable, far_locked, near_locked}) {
            const std::string why = test::stayed_why(store.eat_file({p}));
            if (why != p + std::string(text::kPathErrorSep) + std::string(text::kNoAccess)) wrong += why + "\n";
        }
        return wrong;
    });
    ::chmod(unreadable.c_str(), 0600);
    for (const fs::path& d : {home / "locked", shm / "locked"}) ::chmod(d.c_str(), 0755);
    if (said == test::kNoOrdinaryUser) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(read_bytes(unreadable), "U");
    EXPECT_EQ(read_bytes(far_locked), "A");
    EXPECT_EQ(read_bytes(near_locked), "B");
    EXPECT_TRUE(stomach_names().empty());
}

// Each step of the copy fails in turn, on the way in and on the way back.
TEST_F(CrossDevice, AFailureAtAnyStepLeavesTheFileWholeAtItsSource) {
    struct Step {
        const char* what;
        FileOp op;
        std::function<bool(const fs::path&, const fs::path& source)> here;
    };
    const Step steps[] = {
        {"copy", FileOp::Copy, [](const fs::path&, const fs::path&) { return true; }},
        {"copy into place", FileOp::Rename,
         [](const fs::path& p, const fs::path&) { return p.extension() == ".part"; }},
        {"flush to disk", FileOp::Sync, [](const fs::path&, const fs::path&) { return true; }},
        {"remove the source", FileOp::Remove, [](const fs::path& p, const fs::path& src) { return p == src; }},
    };
    const std::string bytes(70000, 'x');
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        fs::remove_all(home);
        fs::remove_all(data);
        const std::string a = put("a.txt", bytes);
        int hits = 0;
        fs::path source = a;
        files.fault = [&](FileOp op, const fs::path& p) {
            if (op != step.op || !step.here(p, source)) return 0;
            ++hits;
            return EIO;
        };
        auto r = store.eat_file({a});
        ASSERT_NE(test::stayed_why(r), "");
        EXPECT_EQ(hits, 1);
        EXPECT_EQ(test::stayed_why(r), a + std::string(text::kPathErrorSep) + os_error_text(EIO));
        EXPECT_TRUE(stomach_names().empty()) << "no item, no record, no half copy";
        EXPECT_EQ(read_bytes(a), bytes);

        // Now eaten for real, and the way back fails at the same step.
        files.fault = nullptr;
        ASSERT_TRUE(store.eat_file({a}));
        const std::string id = stamp() + "_0_a.txt";
        source = stomach() / id;
        hits = 0;
        files.fault = [&](FileOp op, const fs::path& p) {
            if (op != step.op || !step.here(p, source)) return 0;
            ++hits;
            return EIO;
        };
        auto back = store.stomach_restore(id);
        files.fault = nullptr;
        ASSERT_FALSE(back);
        EXPECT_EQ(hits, 1);
        EXPECT_EQ(back.error(), os_error_text(EIO));
        EXPECT_EQ(stomach_names(), (std::vector<std::string>{id, meta(id)}));
        EXPECT_EQ(read_bytes(stomach() / id), bytes);
        EXPECT_TRUE(entries(home).empty());
    }
}

TEST_F(CrossDevice, LongNamesGoAsFarAsTheFolderAllows) {
    const std::string fits(230, 'n'), too_long(250, 'n');
    const std::string a = put(fits, "A"), b = put(too_long, "B");
    auto r = store.eat_file({a});
    ASSERT_TRUE(r) << r.error();
    const std::string id = stamp() + "_0_" + fits;
    EXPECT_EQ(stomach_names(), (std::vector<std::string>{id, meta(id)}));
    auto refused = store.eat_file({b});
    ASSERT_NE(test::stayed_why(refused), "");
    EXPECT_EQ(test::stayed_why(refused), b + std::string(text::kPathErrorSep) + std::string(text::kNameTooLong));
    EXPECT_EQ(read_bytes(b), "B");
    auto back = store.stomach_restore(id);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(read_bytes(a), "A");
}


// A link is moved as the link: the same target text on the other side, and nothing copied from
// what it points at (which may be a file, a folder or nothing at all).
TEST_F(CrossDevice, SymbolicLinksTravelAsLinks) {
    put("target.txt", "the target's bytes");
    fs::create_directories(home / "target folder");
    struct Link {
        std::string name, target;
    };
    const Link links[] = {{"relative", "target.txt"},
                          {"absolute", (home / "target.txt").string()},
                          {"to a folder", "target folder"},
                          {"dangling", "no such thing"}};
    std::vector<std::string> paths;
    for (const Link& l : links) {
        fs::create_symlink(l.target, home / l.name);
        paths.push_back((home / l.name).string());
    }
    auto r = store.eat_file(paths);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->eaten, std::size(links));
    for (std::size_t i = 0; i < std::size(links); ++i) {
        SCOPED_TRACE(links[i].name);
        const std::string id = stamp() + "_" + std::to_string(i) + "_" + links[i].name;
        ASSERT_TRUE(fs::is_symlink(stomach() / id));
        EXPECT_EQ(fs::read_symlink(stomach() / id), links[i].target);
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / links[i].name)));
        auto back = store.stomach_restore(id);
        ASSERT_TRUE(back) << back.error();
        ASSERT_TRUE(fs::is_symlink(home / links[i].name));
        EXPECT_EQ(fs::read_symlink(home / links[i].name), links[i].target);
    }
    EXPECT_TRUE(stomach_names().empty());
    EXPECT_EQ(read_bytes(home / "target.txt"), "the target's bytes");
    EXPECT_EQ(entries(home), (std::vector<std::string>{"absolute", "dangling", "relative", "target folder",
                                                       "target.txt", "to a folder"}));
}

// A link's move fails at each step in turn: the link stays at its source, and the stomach holds
// neither a link nor a record.
TEST_F(CrossDevice, ALinkWhoseMoveFailsStaysWhereItWas) {
    const std::pair<const char*, FileOp> steps[] = {
        {"make the link", FileOp::Link}, {"flush to disk", FileOp::Sync}, {"remove the source", FileOp::Remove}};
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        fs::remove_all(home);
        fs::remove_all(data);
        put("target.txt", "T");
        const fs::path link = home / "link";
        fs::create_symlink("target.txt", link);
        bool records_done = false;
        files.fault = [&](FileOp op, const fs::path& p) {
            if (op == FileOp::Sync && !records_done) {
                records_done = p == stomach();
                return 0;
            }
            if (!records_done || op != step) return 0;
            return op == FileOp::Remove && p != link ? 0 : EIO;
        };
        auto r = store.eat_file({link.string()});
        files.fault = nullptr;
        ASSERT_NE(test::stayed_why(r), "");
        EXPECT_EQ(test::stayed_why(r), link.string() + std::string(text::kPathErrorSep) + os_error_text(EIO));
        EXPECT_TRUE(stomach_names().empty());
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "target.txt");
    }
}

// The program is killed at each step of a copy into the stomach (here: the process ends right
// before the step). The next start-up leaves the file whole at its source and nothing else.
TEST_F(CrossDevice, AKilledCopyLeavesNothingAfterTheNextStartUp) {
    const FileOp steps[] = {FileOp::Copy, FileOp::Rename, FileOp::Sync, FileOp::Remove};
    std::mt19937_64 rng(5);
    const std::string bytes = test::random_bytes(rng, 3 << 20);
    for (FileOp step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        fs::remove_all(home);
        fs::remove_all(data);
        const std::string a = put("a.bin", bytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The records' flush (ending with the stomach folder) comes before the copy.
            bool records_done = false;
            files.fault = [&](FileOp op, const fs::path& p) {
                if (op == FileOp::Sync && !records_done) {
                    records_done = p == stomach();
                    return 0;
                }
                if (records_done && op == step && (op != FileOp::Rename || p.extension() == ".part")) ::_exit(0);
                return 0;
            };
            (void)store.eat_file({a});
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "killed at the step";
        store.clear_leftovers();
        const std::string id = stamp() + "_0_a.bin";
        auto names = stomach_names();
        if (step == FileOp::Sync || step == FileOp::Remove) {
            // The copy was whole and in place: the item is eaten, and its source is still there.
            EXPECT_EQ(names, (std::vector<std::string>{id, meta(id)}));
            EXPECT_EQ(read_bytes(stomach() / id), bytes);
        } else {
            // Only the record was made; the item never came, so nothing lists it.
            for (const std::string& n : names) EXPECT_EQ(n, meta(id));
            auto rows = store.stomach_list();
            ASSERT_TRUE(rows);
            EXPECT_TRUE(rows->empty());
        }
        EXPECT_EQ(read_bytes(a), bytes);
    }
}


// Whether the kernel is breaking a lease on this file for a process that opened it for writing.
bool lease_breaking(const fs::path& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    std::istringstream locks(read_bytes("/proc/locks"));
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("LEASE") != std::string::npos && line.find("BREAK") != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    return false;
}

// A file another process is writing is never eaten across filesystems: not while a writer holds
// it, not when one opens it during the copy, not when it changes meanwhile. The copy goes, the
// file stays whole where it was, with what the writer wrote.
TEST_F(CrossDevice, AFileStillBeingWrittenStaysWhereItIs) {
    enum class Writer { HeldBefore, OpensDuringCopy, TouchesDuringCopy };
    const std::pair<const char*, Writer> cases[] = {
        {"held open for writing", Writer::HeldBefore},
        {"opened for writing during the copy", Writer::OpensDuringCopy},
        {"changed during the copy", Writer::TouchesDuringCopy},
    };
    const std::string bytes(300000, 'w');
    for (auto [what, writer] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(home);
        fs::remove_all(data);
        const std::string a = put("log.txt", bytes);
        int held = writer == Writer::HeldBefore ? ::open(a.c_str(), O_WRONLY | O_APPEND) : -1;
        std::thread late;
        bool copying = false;
        files.fault = [&](FileOp op, const fs::path& p) {
            if (op == FileOp::Copy) copying = true;
            // Once the copy is whole, before the source would go.
            if (op != FileOp::Sync || !copying || p != stomach()) return 0;
            if (writer == Writer::OpensDuringCopy) {
                late = std::thread([&] {
                    int fd = ::open(a.c_str(), O_WRONLY | O_APPEND);  // waits for the lease to go
                    EXPECT_EQ(::write(fd, "late\n", 5), 5);
                    ::close(fd);
                });
                while (!lease_breaking(a)) std::this_thread::yield();
            } else if (writer == Writer::TouchesDuringCopy) {
                EXPECT_EQ(::utimensat(AT_FDCWD, a.c_str(), nullptr, 0), 0);
            }
            return 0;
        };
        auto r = store.eat_file({a});
        files.fault = nullptr;
        if (late.joinable()) late.join();
        if (held >= 0) {
            EXPECT_EQ(::write(held, "more\n", 5), 5);
            ::close(held);
        }
        ASSERT_NE(test::stayed_why(r), "");
        EXPECT_EQ(test::stayed_why(r), a + std::string(text::kPathErrorSep) + std::string(text::kStillBeingWritten));
        EXPECT_TRUE(stomach_names().empty()) << "no item, no record, no copy";
        const std::string tail = writer == Writer::HeldBefore ? "more\n" : writer == Writer::OpensDuringCopy ? "late\n" : "";
        EXPECT_EQ(read_bytes(a), bytes + tail);
    }
    // Left alone, the same file is eaten.
    ASSERT_TRUE(store.eat_file({(home / "log.txt").string()}));
}

TEST_F(CrossDevice, ASparseFileStaysSparseAndOtherKindsSayWhyTheyStay) {
    const fs::path big = home / "disk.img";
    test::write_bytes(big, "head");
    fs::resize_file(big, 200u << 20);
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100 << 20);
        f << "middle";
        f.seekp((200 << 20) - 4);
        f << "tail";
    }
    ASSERT_TRUE(store.eat_file({big.string()}));
    const fs::path copy = stomach() / (stamp() + "_0_disk.img");
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 200 << 20);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes stayed holes";
    std::ifstream in(copy, std::ios::binary);
    std::string got(6, '\0');
    for (auto [at, want] : {std::pair<long, std::string>{0, "head"}, {100 << 20, "middle"}, {(200 << 20) - 4, "tail"}, {50 << 20, std::string(6, '\0')}}) {
        in.seekg(at);
        got.assign(want.size(), '?');
        in.read(got.data(), static_cast<std::streamsize>(want.size()));
        EXPECT_EQ(got, want) << at;
    }

    const fs::path pipe = home / "pipe", sock = home / "sock";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A name that was not UTF-8 comes from the drop with U+FFFD in place of its bytes.
    const std::string mangled = (home / "caf\xEF\xBF\xBD.txt").string();
    test::write_bytes(home / "caf\xE9.txt", "C");
    const std::pair<std::string, std::string_view> refused[] = {
        {pipe.string(), text::kNoCrossDeviceSpecial},
        {sock.string(), text::kNoCrossDeviceSpecial},
        {mangled, text::kNameNotUtf8},
    };
    const auto before = stomach_names();
    for (const auto& [p, why] : refused) {
        auto r = store.eat_file({p});
        ASSERT_NE(test::stayed_why(r), "") << p;
        EXPECT_EQ(test::stayed_why(r), p + std::string(text::kPathErrorSep) + std::string(why));
    }
    ::close(s);
    EXPECT_EQ(stomach_names(), before);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_socket(sock));
}

}  // namespace
}  // namespace mewlark
