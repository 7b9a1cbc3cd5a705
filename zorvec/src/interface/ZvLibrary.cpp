#include "interface/ZvLibrary.h"

#include "interface/ZvInImage.h"
#include "interface/ZvInSession.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace zorvec::live {

namespace {
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::unordered_set<const void*>& registry() {
    static std::unordered_set<const void*> objects;
    return objects;
}
} // namespace

void add(const void* object) {
    std::lock_guard lock(registryMutex());
    registry().insert(object);
}

void remove(const void* object) {
    std::lock_guard lock(registryMutex());
    registry().erase(object);
}

bool contains(const void* object) {
    if (object == nullptr) return false;
    std::lock_guard lock(registryMutex());
    return registry().count(object) != 0;
}

} // namespace zorvec::live

ZvLibrary::ZvLibrary() { zorvec::live::add(this); }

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
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const ZvInSession* a, const ZvInSession* b) { return depthOf(a) > depthOf(b); });
    for (ZvInSession* s : sessions) delete s;
    const std::vector<ZvInImage*> images(library->images.begin(), library->images.end());
    for (ZvInImage* image : images) delete image;
    delete library;
}

bool isLiveLibrary(const ZvLibrary* library) {
    return library != nullptr && live::contains(library) && library->alive();
}

ZvResult checkLibrary(const ZvLibrary* library) {
    if (!isLiveLibrary(library)) return ZvBadLibrary;
    if (library->faulted) return ZvLibraryFaulted;
    return ZvOk;
}

} // namespace zorvec
