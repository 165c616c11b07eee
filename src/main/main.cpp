#include "main/startup.h"

int main(int argc, char** argv) { mewlark::app_main(argc, argv); }
