// Thousands of eats, restores and flushes with faults injected at random (a record that cannot be
// written, a rename, a copy or a removal that fails, a trash that refuses): after every step every
// byte of every file ever eaten is in exactly one place: where it came from, in the stomach beside
// its record, or in the trash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "stomach_fixture.h"

namespace mewlark {
namespace {

using platform::fake::FileOp;
namespace fs = std::filesystem;

class Randomized : public test::StomachFixture {
protected:
    // A second filesystem, so that eating from `far_dir` crosses devices while `near_dir` shares
    // the stomach's device.
    fs::path shm = test::make_temp_dir("/dev/shm");
    fs::path near_dir = home / "near";  // the stomach's filesystem
    fs::path far_dir = shm / "far";     // another one
    // A fixed seed makes every run take the same steps, so a failure at a given step number
    // repeats.
    std::mt19937_64 rng{20261212};
    // `check` finds a file by its whole content, so each content must be unique. The "token N"
    // prefix written by `new_token` ensures this.
    std::map<std::string, int> tokens;  // every file's whole content -> its number
    // The contents of each trash entry, read once on first sight and reused by every later check.
    std::map<std::string, std::vector<std::string>> trash_seen;
    int made = 0;

    ~Randomized() override { fs::remove_all(shm); }
    void SetUp() override {
        struct stat a, b;
        // Comparing `st_dev` of the temp folder and `root` tells whether they sit on different
        // filesystems. When they share one, the test is skipped, because the cross-device paths
        // would never run.
        if (shm.empty() || ::stat(shm.c_str(), &a) != 0 || ::stat(root.c_str(), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "no second filesystem at /dev/shm";
        fs::create_directories(near_dir);
        fs::create_directories(far_dir);
    }

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    std::string new_token() {
        // About 5% of tokens carry 100000 to 149999 random bytes; the rest carry 0 to 2999.
        const std::size_t size = chance(0.05) ? 100000 + pick(50000) : pick(3000);
        std::string t = "token " + std::to_string(made++) + "\n" + test::random_bytes(rng, size);
        // `made` has already been incremented here, so the token headed "token 0" gets number 1.
        tokens.emplace(t, made);
        return t;
    }
    void make_origin_item() {
        static const char* names[] = {"a.txt", "b.txt", "c", "notes.meta", "e f.txt", "dir"};
        const fs::path dir = chance(0.5) ? near_dir : far_dir;
        const std::string name = names[pick(std::size(names))];
        fs::path p = dir / name;
        // A taken name gets a counter in front: "a.txt", then "0a.txt", then "1a.txt".
        for (int k = 0; fs::exists(p); ++k) p = dir / (std::to_string(k) + name);
        if (name == "dir") {
            // A "dir" item is a folder holding 1 to 3 files, each with its own token.
            for (int i = 0, n = 1 + int(pick(3)); i < n; ++i) test::write_bytes(p / ("f" + std::to_string(i)), new_token());
        } else {
            test::write_bytes(p, new_token());
        }
    }
    std::vector<fs::path> origin_items() {
        std::vector<fs::path> items;
        for (const fs::path& d : {near_dir, far_dir})
            for (const auto& e : fs::directory_iterator(d)) items.push_back(e.path());
        // `directory_iterator` order is unspecified, so sorting keeps `pick` choosing the same
        // item for the same seed.
        std::sort(items.begin(), items.end());
        return items;
    }

    // Whole contents of the files under p (p itself when it is a file).
    void contents(const fs::path& p, std::vector<std::pair<fs::path, std::string>>& out) {
        // `symlink_status` keeps a link from being followed; a link is read as a file, not walked
        // as a folder.
        if (fs::is_directory(fs::symlink_status(p))) {
            for (const auto& e : fs::directory_iterator(p)) contents(e.path(), out);
        } else {
            out.emplace_back(p, test::read_bytes(p));
        }
    }

    // Counts every known token wherever it lies: the two origin folders, the stomach and the
    // trash. Each token must be counted exactly once.
    void check(const std::string& step) {
        std::map<int, int> seen;
        auto count = [&](const std::string& content, const fs::path& where) {
            auto it = tokens.find(content);
            if (it == tokens.end()) {
                ADD_FAILURE() << step << ": unknown bytes at " << where;
                return;
            }
            ++seen[it->second];
        };
        std::vector<std::pair<fs::path, std::string>> files_found;
        for (const fs::path& d : {near_dir, far_dir}) {
            for (const auto& e : fs::directory_iterator(d)) {
                // A name starting with a dot is a working file left behind by an interrupted
                // command.
                ASSERT_NE(e.path().filename().string()[0], '.') << step << ": leftover " << e.path();
                files_found.clear();
                contents(e.path(), files_found);
                for (auto& [p, c] : files_found) count(c, p);
            }
        }
        if (fs::exists(stomach())) {
            for (const auto& e : fs::directory_iterator(stomach())) {
                const std::string name = e.path().filename().string();
                ASSERT_NE(name[0], '.') << step << ": leftover " << e.path();
                files_found.clear();
                contents(e.path(), files_found);
                for (auto& [p, c] : files_found) {
                    // A top-level ".meta" file whose bytes are no known token is taken as a record
                    // and skipped. A ".meta" file holding a token is an eaten item.
                    if (!tokens.count(c) && p == e.path() && name.size() > 5 && name.ends_with(".meta")) continue;  // a record
                    count(c, p);
                    const auto record = stomach() / (name + ".meta");
                    // Every eaten byte needs a record named after its top-level item, and that
                    // record must name a place under one of the two origin folders.
                    ASSERT_TRUE(fs::exists(record)) << step << ": " << name << " has no record";
                    const std::string origin = test::read_bytes(record);
                    EXPECT_TRUE(origin.starts_with(near_dir.string()) || origin.starts_with(far_dir.string()))
                        << step << ": record of " << name << " says " << origin;
                }
            }
        }
        for (const auto& e : fs::directory_iterator(trash.folder())) {
            const std::string name = e.path().filename().string();
            // An entry's contents are read only the first time the entry appears; later checks
            // count from the cached list.
            if (!trash_seen.count(name)) {
                files_found.clear();
                contents(e.path(), files_found);
                auto& list = trash_seen[name];
                for (auto& [p, c] : files_found) list.push_back(c);
            }
            for (const std::string& c : trash_seen[name])
                if (tokens.count(c)) ++seen[tokens[c]];
        }
        for (const auto& [content, n] : tokens) {
            // The first token missing or duplicated is reported alone, and checking stops there.
            if (seen[n] != 1) {
                ADD_FAILURE() << step << ": file " << n << " is in " << seen[n] << " places";
                return;
            }
        }
    }
};

TEST_F(Randomized, EveryByteIsInExactlyOnePlaceAfterEveryStep) {
    int ops = 2000;
    // `MEWLARK_STOMACH_OPS` overrides the 2000 steps, for longer or shorter runs.
    if (const char* env = std::getenv("MEWLARK_STOMACH_OPS")) ops = std::atoi(env);
    const FileOp kinds[] = {FileOp::Write, FileOp::Rename, FileOp::Copy, FileOp::Remove,
                            FileOp::Sync, FileOp::Probe, FileOp::Read, FileOp::List};
    int faults_fired = 0, eaten = 0, restored = 0, flushed = 0;
    for (int i = 0; i < 6; ++i) make_origin_item();

    for (int step = 0; step < ops; ++step) {
        // At most one fault per command, at a random call of one kind of operation.
        bool armed = chance(0.5);
        const FileOp kind = kinds[pick(std::size(kinds))];
        // A countdown of 0 to 2 makes the fault hit the first, second or third call of the chosen
        // kind.
        int countdown = int(pick(3));
        // EXDEV on a rename is what a move across filesystems reports. The other faults are EIO or
        // ENOSPC, half each.
        const int code = kind == FileOp::Rename && chance(0.3) ? EXDEV : (chance(0.5) ? EIO : ENOSPC);
        files.fault = [&](FileOp op, const fs::path&) {
            // Post-decrement: a countdown of 0 fires on the first matching call, then `armed`
            // stops any second fault.
            if (!armed || op != kind || countdown-- > 0) return 0;
            armed = false;
            ++faults_fired;
            return code;
        };
        const bool refuse_trash = chance(0.3);
        int trash_calls = 0;
        const int refused_call = int(pick(4));
        // When refusal is on, exactly one trash call among the first four is refused.
        trash.refuse = [&](const fs::path&) { return refuse_trash && trash_calls++ == refused_call; };

        // The split is 45% eat, 35% restore, 6% flush and 14% new origin files.
        const double r = std::uniform_real_distribution<double>(0, 1)(rng);
        std::string what;
        if (r < 0.45) {
            auto items = origin_items();
            std::vector<std::string> paths;
            for (int k = 0, n = 1 + int(pick(3)); k < n && !items.empty(); ++k) paths.push_back(items[pick(items.size())].string());
            // A path that does not exist is added 5% of the time.
            if (chance(0.05)) paths.push_back((near_dir / "nothing here").string());
            what = "eat " + std::to_string(paths.size());
            auto got = store.eat_file(paths);
            if (got) eaten += int(got->eaten);
        } else if (r < 0.8) {
            // Listing runs without faults so that restore picks from the real contents; the same
            // fault is then armed for the restore itself.
            files.fault = nullptr;
            auto rows = store.stomach_list();
            files.fault = [&](FileOp op, const fs::path&) {
                if (!armed || op != kind || countdown-- > 0) return 0;
                armed = false;
                ++faults_fired;
                return code;
            };
            // With nothing stored, the step ends here without a restore or a check.
            if (!rows || rows->empty()) continue;
            const std::string id = (*rows)[pick(rows->size())].id;
            what = "restore " + id;
            if (store.stomach_restore(id)) ++restored;
        } else if (r < 0.86) {
            what = "flush";
            auto n = store.stomach_flush();
            if (n) flushed += int(n->flushed);
        } else {
            what = "new files";
            for (int k = 0, n = 1 + int(pick(3)); k < n; ++k) make_origin_item();
        }
        // Both hooks are cleared after each command, so each step arms only its own fault.
        files.fault = nullptr;
        trash.refuse = nullptr;
        check("step " + std::to_string(step) + " (" + what + ")");
        if (HasFailure()) break;
        // Keeps at least three origin items so that eating has something to choose from.
        if (origin_items().size() < 3) make_origin_item();
    }
    RecordProperty("faults", faults_fired);
    std::printf("%d steps: %d eaten, %d restored, %d flushed, %d faults, %d files\n", ops, eaten, restored,
                flushed, faults_fired, made);
    // With the default 2000 steps, these floors are more than 200 faults, 200 eaten items and 100
    // restores.
    EXPECT_GT(faults_fired, ops / 10);
    EXPECT_GT(eaten, ops / 10);
    EXPECT_GT(restored, ops / 20);
}

}  // namespace
}  // namespace mewlark
