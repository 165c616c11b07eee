#pragma once
// A stomach of the test's own: a private data folder, a clock the test sets, a trash that is a
// plain folder and a file system that fails on demand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/fake/files.h"
#include "platform/fake/trash.h"
#include "stomach/stomach_store.h"

namespace mewlark::test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const fs::path& under = "/tmp") {
    std::string pattern = (under / "mewlark-stomach-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The name of the record beside the stored item `id`.
inline std::string record_name(const std::string& id) { return id + ".meta"; }

// What a meal left where it was, as one text: the stomach's own error, or why the first path that
// stayed did; "" when every path was eaten.
inline std::string stayed_why(const base::Result<EatOutcome>& r) {
    if (!r) return r.error();
    return r->stayed ? r->why : std::string();
}

class StomachFixture : public ::testing::Test {
protected:
    fs::path root = make_temp_dir();
    fs::path data = root / "data";
    fs::path home = root / "home";
    platform::fake::FaultyFiles files;
    platform::fake::FolderTrash trash{root / "trash"};
    int64_t clock_ms = 1700000000000;
    StomachStore store{[this]() -> base::Result<fs::path> { return data; }, files, trash,
                       [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(clock_ms)); }};

    ~StomachFixture() override { fs::remove_all(root); }
    fs::path stomach() const { return data / "stomach"; }
    std::string stamp() const { return std::to_string(clock_ms); }
    // A file at home/rel holding `bytes`; its path as the page would pass it.
    std::string put(const std::string& rel, const std::string& bytes) {
        write_bytes(home / rel, bytes);
        return (home / rel).string();
    }
    std::vector<std::string> stomach_names() const {
        std::vector<std::string> names;
        if (fs::exists(stomach()))
            for (const auto& e : fs::directory_iterator(stomach())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace mewlark::test
