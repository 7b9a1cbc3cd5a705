// The benchmarks are hosts of the engine too; they listen to no progress.
extern "C" int engineProgressCallback(unsigned char, int) { return 0; }
