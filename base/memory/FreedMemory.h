#pragma once
// How the process gives freed memory back to the system.

namespace freedmemory {

// Blocks of 1 MiB and more get mappings of their own, returned to the system
// as soon as they are freed. Called once at the start of the process, before
// any thread but the first runs.
//
// Without it the C library raises that bound as large blocks are freed (up to
// 32 MiB), so that the pictures and working arrays of a photograph come from
// the heaps of the threads that asked for them; what one thread frees there
// stays resident and cannot serve another thread. With photographs, cut-outs,
// the composition and its final picture made on different threads, that held
// a hundred megabytes and more that nothing used.
void returnLargeBlocksPromptly();

}  // namespace freedmemory
