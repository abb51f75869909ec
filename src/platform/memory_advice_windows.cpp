#include "platform/memory_advice.h"

// Windows gives large pages only to memory allocated for them, and only with
// a privilege ordinary processes lack: the advice has nothing to ask for.
void AdviseLargePages(void*, std::size_t) {}
