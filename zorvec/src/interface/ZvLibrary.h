#ifndef ZORVEC_INTERFACE_ZVLIBRARY_H
#define ZORVEC_INTERFACE_ZVLIBRARY_H

#include "core/ScratchBuffer.h"
#include "core/VectorState.h"
#include "zorvec.h"

#include <cstdint>
#include <new>
#include <set>

class ZvInSession;
class ZvInImage;

/** Marks a live engine object: the signature word is 0xFFFFFFFB while the
 *  object lives and 0 once its destructor has run. */
struct ZvSigned {
    static constexpr std::uint32_t liveSignature = 0xFFFFFFFBu;
    std::uint32_t signature = liveSignature;

    ZvSigned() = default;
    ZvSigned(const ZvSigned&) : signature(liveSignature) {}
    ZvSigned& operator=(const ZvSigned&) { return *this; }
    ~ZvSigned() { signature = 0; }
    bool alive() const { return signature == liveSignature; }
};

/** The library context: the registries of its live sessions and status
 *  images, and the faulted flag, which is set once and never cleared. */
struct ZvLibrary : ZvSigned {
    ZvLibrary();
    ~ZvLibrary();
    ZvLibrary(const ZvLibrary&) = delete;
    ZvLibrary& operator=(const ZvLibrary&) = delete;

    std::set<ZvInSession*> sessions;
    std::set<ZvInImage*> images;
    /** The working copy of a cut-out's output box, kept from one cut-out to
     *  the next while a photograph is open (released when a top-level
     *  session ends). */
    tamrel::ScratchBuffer maskWorking;
    unsigned char faulted = 0;
};

namespace zorvec {

/** Handles arrive from the host as plain pointers; before the engine reads
 *  anything through one it looks it up among the objects that are alive, so
 *  a foreign or stale pointer, or a handle of another kind, is reported,
 *  never dereferenced. */
namespace live {
/** What a live object is; a handle is only read as the kind it was registered as. */
enum class Kind { library, session, statusImage };
void add(const void* object, Kind kind);
void remove(const void* object);
/** Whether object is a live object of this kind. */
bool contains(const void* object, Kind kind);
} // namespace live

/** Destroys a library with every session (sub-sessions before their
 *  parents) and every status image registered with it. */
void destroyLibrary(ZvLibrary* library);

/** The library check: ZvBadLibrary, ZvLibraryFaulted or ZvOk. */
ZvResult checkLibrary(const ZvLibrary* library);
bool isLiveLibrary(const ZvLibrary* library);

/** What every entry point sets up on the host's thread for its duration:
 *  the allocation-failure handler is cleared, so that exhaustion surfaces as
 *  std::bad_alloc, and restored on every way out; the engine's
 *  floating-point mode replaces the host's, which comes back on every way
 *  out, so that no result depends on the host's mode; and the upper vector
 *  state the host left is cleared (core/VectorState.h), which keeps the
 *  engine's speed independent of the host's code. */
class EntryGuard {
public:
    EntryGuard() : saved_(std::set_new_handler(nullptr)) { platform::clearUpperVectorState(); }
    ~EntryGuard() { std::set_new_handler(saved_); }
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;

private:
    std::new_handler saved_;
    platform::HostFloatMode floatMode_;
};

} // namespace zorvec

#endif
