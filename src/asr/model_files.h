#pragma once
// Where the speech model lives, whether it is there, and its download.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http.h"

namespace mewlark::asr {

namespace fs = std::filesystem;

// The application-data folder, or why there is none.
using DataDir = base::Result<fs::path>;

// The model folder under the data folder, created with its parents.
base::Result<fs::path> model_dir(const DataDir& data_dir);

// What the speech library may be handed. It ends the whole process on a token list it cannot read,
// so every file is looked at first: the model must begin like an ONNX model (protobuf field 1,
// the format version, as a small number) and be at least kMinModelBytes long; every line of the
// token list must be a symbol, a blank and a whole number.
inline constexpr uint64_t kMinModelBytes = 1'000'000;
inline constexpr uint64_t kMaxTokensBytes = 16u << 20;
// Whether the model file's first bytes (at least two) are an ONNX model's.
bool onnx_head(std::string_view head);
bool token_list(std::string_view text);
// The same checks on files on disk; a file that cannot be read fails them.
bool usable_model_file(const fs::path& p);
bool usable_tokens_file(const fs::path& p);

// A usable pair in the development folder, else a usable pair in the model folder.
bool model_ready(const DataDir& data_dir, const fs::path& dev_dir);

struct ListenFiles {
    fs::path model;
    fs::path tokens;
};
// The pair the listening uses; prints the development-folder line when that folder serves. A file
// that fails the checks above counts as missing.
base::Result<ListenFiles> listen_model_files(const DataDir& data_dir, const fs::path& dev_dir);

// event name, JSON payload text
using Emit = std::function<void(const std::string&, const std::string&)>;

// Fetches both files from base into the model folder, each through a partial file of its own that
// is checked before it takes the file's name and removed when anything fails. Null on success,
// else the error text.
base::Result<void> download_model(const DataDir& data_dir, platform::http::Client& client,
                                   const std::string& base, const Emit& emit);

// Removes the partial files killed downloads left in the model folder; called at start, before a
// download can run.
void remove_partial_downloads(const fs::path& data_dir);

// The client the download uses: the total limit, a download that stalls for a minute below 1 KiB/s
// fails, redirects only to HTTPS addresses.
platform::http::ClientOptions download_client_options();

}  // namespace mewlark::asr
