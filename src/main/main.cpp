#include "main/startup.h"
#include "updater/replace.h"

int main(int argc, char** argv) {
    // Started as a newer version's installer: replace the installed program, open no cat.
    if (mewlark::updater::is_update_start(argc, argv)) mewlark::updater::update_main();
    mewlark::app_main(argc, argv);
}
