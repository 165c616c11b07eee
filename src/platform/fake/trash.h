#pragma once
// A trash that is a plain folder: each item is moved in under a numbered name, or refused when
// `refuse` says so.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/trash.h"

namespace platform::fake {

class FolderTrash final : public Trash {
public:
    explicit FolderTrash(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    std::function<bool(const std::filesystem::path&)> refuse;
    std::vector<std::filesystem::path> received;  // the absolute paths trashed, in order
    std::vector<std::filesystem::path> origins;   // the origin recorded for each of them
    std::vector<std::filesystem::path> kept_out;  // the folder each call kept its trash out of

    base::Result<void> move_to_trash(const std::filesystem::path& absolute,
                                      const std::filesystem::path& origin,
                                      const std::filesystem::path& keep_out = {}) override {
        if (!absolute.is_absolute() || !origin.is_absolute()) return base::err("not an absolute path");
        if (refuse && refuse(absolute)) return base::err("trash refused");
        const auto to = folder_ / (std::to_string(next_++) + "_" + absolute.filename().string());
        if (std::rename(absolute.c_str(), to.c_str()) != 0) return base::err("trash move failed");
        received.push_back(absolute);
        origins.push_back(origin);
        kept_out.push_back(keep_out);
        return {};
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    int next_ = 0;
};

}  // namespace platform::fake
