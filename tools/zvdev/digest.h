#ifndef ZVDEV_DIGEST_H
#define ZVDEV_DIGEST_H

// The engine's own digests of arrays and bytes, to compare runs (thread
// counts, repeats).

#include "core/Digest.h"

namespace zvdev {

using zorvec::digest;
using zorvec::digestBytes;

} // namespace zvdev

#endif
