// The extractor's entry point: everything happens in the core library.
#include "core/driver.h"

int main(int argc, char** argv) { pellomar::run(argc, argv); }
