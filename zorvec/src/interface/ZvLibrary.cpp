/*
 * Keeps a process-wide map from the address of a live object to its kind, and uses it to check
 * library handles and to tear a library down. A library enters the map in its constructor and
 * leaves it in its destructor. checkLibrary relies on isLiveLibrary, which consults the map before
 * it reads anything through the pointer.
 */
#include "interface/ZvLibrary.h"

#include "interface/ZvInImage.h"
#include "interface/ZvInSession.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zorvec::live {

namespace {
// Built on the first call, so an object constructed during static initialisation can already
// register itself.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<const void*, Kind>& registry() {
    static std::unordered_map<const void*, Kind> objects;
    return objects;
}
} // namespace

void add(const void* object, Kind kind) {
    std::lock_guard lock(registryMutex());
    registry().insert_or_assign(object, kind);
}

void remove(const void* object) {
    std::lock_guard lock(registryMutex());
    registry().erase(object);
}

bool contains(const void* object, Kind kind) {
    if (object == nullptr) return false;
    std::lock_guard lock(registryMutex());
    const auto found = registry().find(object);
    return found != registry().end() && found->second == kind;
}

} // namespace zorvec::live

ZvLibrary::ZvLibrary() { zorvec::live::add(this, zorvec::live::Kind::library); }

ZvLibrary::~ZvLibrary() { zorvec::live::remove(this); }

namespace zorvec {

namespace {
int depthOf(const ZvInSession* s) {
    int depth = 0;
    for (; s->parent; s = s->parent) ++depth;
    return depth;
}
} // namespace

void destroyLibrary(ZvLibrary* library) {
    std::vector<ZvInSession*> sessions(library->sessions.begin(), library->sessions.end());
    // Depths are read through the parent pointers, so the sort has to finish before the first
    // delete. A sub-session at depth 1 goes before its parent at depth 0.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const ZvInSession* a, const ZvInSession* b) { return depthOf(a) > depthOf(b); });
    for (ZvInSession* s : sessions) delete s;
    const std::vector<ZvInImage*> images(library->images.begin(), library->images.end());
    for (ZvInImage* image : images) delete image;
    delete library;
}

bool isLiveLibrary(const ZvLibrary* library) {
    return library != nullptr && live::contains(library, live::Kind::library) && library->alive();
}

ZvResult checkLibrary(const ZvLibrary* library) {
    if (!isLiveLibrary(library)) return ZvBadLibrary;
    if (library->faulted) return ZvLibraryFaulted;
    return ZvOk;
}

} // namespace zorvec
