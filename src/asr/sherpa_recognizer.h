#pragma once
// sherpa-onnx loaded at run time: a machine without the library runs everything else, and the
// listening says why it cannot recognize.
#include <filesystem>
#include <memory>

#include "asr/sherpa_api.h"
#include "asr/speech_worker.h"

namespace mewlark::asr {

class SherpaLibrary;

// Opens the C API library and checks its release against the one the records were written for.
base::Result<std::shared_ptr<SherpaLibrary>> load_sherpa(const std::filesystem::path& so_path);

// MEWLARK_SHERPA_LIB when set, else the library that belongs to the running program.
std::filesystem::path sherpa_library_path();

// The library that belongs to the program file `exe`: the copy next to the sources for a program in
// the build folder `build_dir`, else the one an install put in `install_libdir` (relative to the
// folder above the program's bin/).
std::filesystem::path sherpa_library_for(const std::filesystem::path& exe, const std::filesystem::path& build_dir,
                                         const std::filesystem::path& source_copy_dir,
                                         const std::filesystem::path& install_libdir);

// A SenseVoice recognizer for the pair of files (16 kHz features, language "auto", one thread).
base::Result<std::unique_ptr<Recognizer>> make_sherpa_recognizer(std::shared_ptr<SherpaLibrary> lib,
                                                                  const ListenFiles& files);

// The recognizer configuration for a SenseVoice pair; the texts must outlive its use.
sherpa::OfflineRecognizerConfig sense_voice_config(const std::string& model, const std::string& tokens);

// Loads the library and makes the recognizer; the factory the listening uses.
RecognizerFactory sherpa_recognizer_factory();

}  // namespace mewlark::asr
