#include "main/startup.h"
#include "platform/installer.h"
#include "platform/process.h"
#include "updater/replace.h"

int main(int argc, char** argv) {
    // What the user gave us, before anything sets variables of its own: programs we start get this.
    platform::keep_start_environment();
    platform::keep_start_arguments(argc, argv);
    // Started as a newer version's installer: replace the installed program, open no cat.
    if (mewlark::updater::is_update_start(argc, argv)) mewlark::updater::update_main();
    // Started by it as the coming cat: wait for the old program to end, then start anew.
    mewlark::updater::handover_main();
    // Run again by itself at the very end of an update: ends while the newer program runs, else is the cat.
    mewlark::updater::ending_main();
    // An update killed between writing and renaming leaves its copy beside the program.
    platform::remove_update_leftovers();
    mewlark::app_main(argc, argv);
}
