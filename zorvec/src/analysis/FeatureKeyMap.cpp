/*
 * Adds entries to the hash map and rebuilds its slot table. New entries all go through addAt, and
 * growth and reserve both go through rehash, which works the slots out again from the stored keys
 * while the entries keep their positions. The table starts at 64 slots and only doubles, so
 * masking with size - 1 always works as the modulo.
 */
#include "analysis/FeatureKeyMap.h"

#include <new>

namespace classification {

FeatureKeyMap::FeatureKeyMap() { clear(); }

void FeatureKeyMap::clear() {
    // Swapping with fresh containers gives the old memory back, which clearing a vector would not.
    Items().swap(items_);
    decltype(slots_)(kSmallestTable, 0).swap(slots_);
    mask_ = kSmallestTable - 1;
}

FeatureKeyMap::Position FeatureKeyMap::insertPacked(PackedKey key, const HistogramEntry& entry) {
    const std::uint64_t h = mix(key);
    const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t slot = static_cast<std::size_t>(h) & mask_;
    while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    const Position at = addAt(slot, key, tag);
    items_[at].entry = entry;
    return at;
}

FeatureKeyMap::Position FeatureKeyMap::addAt(std::size_t slot, PackedKey key, std::uint32_t tag) {
    // Keep the table at most half full: grow before an insertion that would exceed it.
    if ((items_.size() + 1) * 2 > slots_.size()) {
        if (items_.size() >= npos - 1) throw std::bad_alloc();
        // The 33rd entry in 64 slots gets here, since 33 * 2 exceeds 64. Growing moves entries to
        // other slots, so the free slot is searched for again.
        grow();
        slot = static_cast<std::size_t>(mix(key)) & mask_;
        while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    }
    const Position at = static_cast<Position>(items_.size());
    items_.push_back(Item{key, HistogramEntry{}});
    // The position is stored plus 1 so that entry 0 differs from an empty slot.
    slots_[slot] = (static_cast<std::uint64_t>(tag) << 32) | (static_cast<std::uint64_t>(at) + 1);
    return at;
}

void FeatureKeyMap::grow() { rehash(slots_.size() * 2); }

void FeatureKeyMap::reserve(std::size_t n) {
    if (n >= npos - 1) throw std::bad_alloc();
    std::size_t size = slots_.size();
    while (n * 2 > size) size *= 2;
    if (size > slots_.size()) rehash(size);
    items_.reserve(n);
}

void FeatureKeyMap::rehash(std::size_t tableSize) {
    decltype(slots_) bigger(tableSize, 0);
    const std::size_t mask = bigger.size() - 1;
    for (Position at = 0; at < items_.size(); ++at) {
        const std::uint64_t h = mix(items_[at].key);
        std::size_t slot = static_cast<std::size_t>(h) & mask;
        while (bigger[slot] != 0) slot = (slot + 1) & mask;
        bigger[slot] = (h & 0xffffffff00000000ULL) | (static_cast<std::uint64_t>(at) + 1);
    }
    // Half the table is as many entries as fit before the next growth.
    items_.reserve(bigger.size() / 2);
    slots_.swap(bigger);
    mask_ = mask;
}

} // namespace classification
