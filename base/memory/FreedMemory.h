#pragma once
// How freed memory is shared between the process's threads.

namespace freedmemory {

// Every thread allocates from one of two heaps, so that memory one thread
// frees serves the next thread that asks. Called once at the start of the
// process, before any thread but the first runs.
//
// By default the C library gives each thread that allocates at the same time
// as another a heap of its own, up to eight per processor; what a thread
// frees stays in its heap, resident, and serves only the threads that use
// that heap. The photograph's analysis runs on the engine's workers, cut-outs
// on the engine thread, the composition's final picture on its own worker
// and the rest on the GUI thread: each step left tens of megabytes in a heap
// the next step did not use. Giving large blocks back to the system as they
// are freed would save as much, but every later block would then fault in
// fresh pages, which made strokes slower; shared heaps reuse pages already in.
void shareFreedMemoryBetweenThreads();

// Gives the pages freed so far in those heaps back to the system: after work
// that used much memory once (a save or a print of the composition), so that
// what it freed does not stay resident until other work reuses it. (Not
// after the preview: its dialog takes as much again at once, in pages that
// would fault in anew.)
void giveFreedPagesBack();

}  // namespace freedmemory
