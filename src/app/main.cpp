// Entry point of the worker. The command line carries no options; only the
// executable's own path is used, to find the parameter file.
#include "app/worker.h"
#include "platform/process.h"

int main(int argc, char** argv) { return RunWorker(InvokedExecutablePath(argc > 0 ? argv[0] : nullptr)); }
