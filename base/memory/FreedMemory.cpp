/*
 * Tunes glibc's heaps; where its extensions are absent, both functions do nothing.
 */
#include "memory/FreedMemory.h"

#include <malloc.h>

namespace freedmemory {

void shareFreedMemoryBetweenThreads()
{
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 2);
#endif
}

void giveFreedPagesBack()
{
#ifdef __GLIBC__
    // Zero keeps no slack at the heap's top.
    malloc_trim(0);
#endif
}

}  // namespace freedmemory
