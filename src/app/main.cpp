// Entry point of the worker. The command line carries no options; only the
// executable's own path is used, to find the parameter file.
#include "app/worker.h"

int main(int argc, char** argv) { return RunWorker(argc > 0 && argv[0] != nullptr ? argv[0] : ""); }
