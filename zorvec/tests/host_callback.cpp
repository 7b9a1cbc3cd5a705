// The engine test binary is a host of the engine: its progress callback
// records every report in the test kit's host log.

#include "zvtest/EngineTestSupport.h"

extern "C" int engineProgressCallback(unsigned char percent, int) { return zvtest::record(zvtest::hostLog(), percent); }
