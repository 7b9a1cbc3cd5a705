#include "memory/FreedMemory.h"

#include <malloc.h>

namespace freedmemory {

void returnLargeBlocksPromptly()
{
#ifdef M_MMAP_THRESHOLD
    // A fixed bound also ends the C library's raising of it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace freedmemory
