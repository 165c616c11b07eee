#pragma once
// The newer program started as the installer (Linux form): it does not open a cat itself. It puts its
// own file in place of the installed one while the old program still runs and starts that file as
// the coming cat; the coming cat tells the old program, waits for it to end and becomes the plain
// installed program. Until that report the old program stays the cat, so a kill at any step leaves
// one: the old one, which then tells whether the file was replaced, or the new one.
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/installer.h"

namespace mewlark::updater {

// The replace step's exit codes.
inline constexpr int kNotTold = 2;       // not started by a program that handed over
inline constexpr int kNotReplaced = 3;   // the installed file is untouched; the old program stays
inline constexpr int kNotStarted = 4;    // replaced, but the coming cat could not be started

// The suite stops the process at named steps (MEWLARK_TEST_UPDATE_STOP, a comma-separated list,
// read only by a build without a built-in update key), to act on it exactly there.
void test_stop(std::string_view step);

// Whether the command line is the installer's: the program followed by "/P", "/UPDATE", "/R".
bool is_update_start(int argc, char** argv);

// The replace step: answers the process's exit code; on success it does not return (it has become
// the coming cat), except with a fake handover, where it answers 0. Failures go to report and, as
// the reason, to the old program.
int replace_installed(platform::UpdateHandover& handover, const std::function<void(std::string_view text)>& report);

// The coming cat's step: tells the old program, waits up to limit for it to end (ends it past that)
// and becomes the plain installed program. Answers only when that last start fails (a fake
// handover answers after it), so that this process goes on as the cat in place, without the
// hand-over's variables and descriptors.
void finish_handover(platform::UpdateHandover& handover, std::chrono::milliseconds limit,
                     const std::function<void(std::string_view text)>& report);

// How long each side of the hand-over waits for the other.
std::chrono::milliseconds handover_limit();

// The program run again at the end of a hand-over (leave): it ends at once while the coming cat
// still runs; else it ends that one and answers, and this process carries on as the cat, whole,
// with the version now installed noted. Answers at once when this process was not run so.
void ending_main();

// The replace step's whole life; its failures go to the error output.
[[noreturn]] void update_main();
// The coming cat's step when this process was started as one; answers at once otherwise, and after
// a failed last start.
void handover_main();

}  // namespace mewlark::updater
