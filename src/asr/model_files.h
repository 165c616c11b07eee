#pragma once
// Where the speech model lives, whether it is there, and its download.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/http.h"
#include "shell/result.h"

namespace mewlark::asr {

namespace fs = std::filesystem;

// The application-data folder, or why there is none.
using DataDir = shell::Result<fs::path>;

// The model folder under the data folder, created with its parents.
shell::Result<fs::path> model_dir(const DataDir& data_dir);

// Both files in the development folder, else both in the model folder.
bool model_ready(const DataDir& data_dir, const fs::path& dev_dir);

struct ListenFiles {
    fs::path model;
    fs::path tokens;
};
// The pair the listening uses; prints the development-folder line when that folder serves.
shell::Result<ListenFiles> listen_model_files(const DataDir& data_dir, const fs::path& dev_dir);

// event name, JSON payload text
using Emit = std::function<void(const std::string&, const std::string&)>;

// Fetches both files from base into the model folder through ".part" files. Null on success,
// else the error text.
shell::Result<void> download_model(const DataDir& data_dir, platform::http::Client& client,
                                   const std::string& base, const Emit& emit);

// The client the download uses: the total limit and redirects only to HTTPS addresses.
platform::http::ClientOptions download_client_options();

}  // namespace mewlark::asr
