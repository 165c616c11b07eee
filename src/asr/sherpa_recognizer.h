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
shell::Result<std::shared_ptr<SherpaLibrary>> load_sherpa(const std::filesystem::path& so_path);

// MEWLARK_SHERPA_LIB when set, else the copy the install script put next to the sources.
std::filesystem::path sherpa_library_path();

// A SenseVoice recognizer for the pair of files (16 kHz features, language "auto", one thread).
shell::Result<std::unique_ptr<Recognizer>> make_sherpa_recognizer(std::shared_ptr<SherpaLibrary> lib,
                                                                  const ListenFiles& files);

// The recognizer configuration for a SenseVoice pair; the texts must outlive its use.
sherpa::OfflineRecognizerConfig sense_voice_config(const std::string& model, const std::string& tokens);

// Loads the library and makes the recognizer; the factory the listening uses.
RecognizerFactory sherpa_recognizer_factory();

}  // namespace mewlark::asr
