/*
 * FaultyFiles forwards each call to another Files, the real one unless a test passes its own,
 * after asking the test's fault function; a nonzero errno from it is returned and the wrapped call
 * is never made. With no fault set every call passes straight through. Both directory makers share
 * CreateDir and both removals share Remove, and rename, copy and link ask about their source path
 * only.
 */
#pragma once
// The machine's file system with faults on demand: before each operation `fault` may answer an
// errno, and the operation then fails with it without touching anything.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform::fake {

// The operation a fault is asked about; is_regular_file, is_symlink and is_directory have none and
// cannot be made to fail.
enum class FileOp { CreateDir, Probe, Rename, Copy, Link, Write, Sync, Remove, Read, List };

class FaultyFiles final : public Files {
public:
    using Fault = std::function<int(FileOp, const std::filesystem::path&)>;
    // Only a reference is kept, so the wrapped Files must outlive this one.
    explicit FaultyFiles(Files& real = real_files()) : real_(real) {}
    Fault fault;

    int create_dir_all(const std::filesystem::path& d) override {
        if (int e = hit(FileOp::CreateDir, d)) return e;
        return real_.create_dir_all(d);
    }
    int make_private_dir(const std::filesystem::path& d) override {
        if (int e = hit(FileOp::CreateDir, d)) return e;
        return real_.make_private_dir(d);
    }
    int probe(const std::filesystem::path& p) override {
        if (int e = hit(FileOp::Probe, p)) return e;
        return real_.probe(p);
    }
    bool is_regular_file(const std::filesystem::path& p) override { return real_.is_regular_file(p); }
    bool is_symlink(const std::filesystem::path& p) override { return real_.is_symlink(p); }
    bool is_directory(const std::filesystem::path& p) override { return real_.is_directory(p); }
    int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (int e = hit(FileOp::Rename, from)) return e;
        return real_.rename_noreplace(from, to);
    }
    int copy_new(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::unique_ptr<HeldFile>& held) override {
        if (int e = hit(FileOp::Copy, from)) return e;
        return real_.copy_new(from, to, held);
    }
    int copy_link(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (int e = hit(FileOp::Link, from)) return e;
        return real_.copy_link(from, to);
    }
    int write_new(const std::filesystem::path& to, const std::string& content,
                  const std::string& tag = {}) override {
        if (int e = hit(FileOp::Write, to)) return e;
        return real_.write_new(to, content, tag);
    }
    int sync_paths(const std::vector<std::filesystem::path>& paths) override {
        // Each path is asked in order, and the first fault returns before any path is synced.
        for (const auto& p : paths)
            if (int e = hit(FileOp::Sync, p)) return e;
        return real_.sync_paths(paths);
    }
    int remove_file(const std::filesystem::path& p) override {
        if (int e = hit(FileOp::Remove, p)) return e;
        return real_.remove_file(p);
    }
    int remove_unlocked(const std::filesystem::path& p) override {
        if (int e = hit(FileOp::Remove, p)) return e;
        return real_.remove_unlocked(p);
    }
    int read_record(const std::filesystem::path& p, std::size_t limit, std::string& out,
                    std::string* tag = nullptr) override {
        if (int e = hit(FileOp::Read, p)) return e;
        return real_.read_record(p, limit, out, tag);
    }
    int list(const std::filesystem::path& dir, std::vector<std::string>& names) override {
        if (int e = hit(FileOp::List, dir)) return e;
        return real_.list(dir, names);
    }

private:
    // An unset fault, or one answering 0, lets the operation go ahead.
    int hit(FileOp op, const std::filesystem::path& p) { return fault ? fault(op, p) : 0; }
    Files& real_;
};

}  // namespace platform::fake
