#ifndef ZORVEC_ANALYSIS_FEATUREKEYMAP_H
#define ZORVEC_ANALYSIS_FEATUREKEYMAP_H

#include "analysis/FeatureKey.h"
#include "core/LargeBlock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace classification {

/** A hash map from feature key to histogram entry.
 *
 *  Entries live in a dense vector in insertion order, which is also the
 *  iteration order; an open-addressing table of 32-bit entry indices (with a
 *  hash tag beside each) finds them. The order therefore depends only on the
 *  order of insertions, never on the table's size or growth.
 *
 *  Positions are entry indices (0 .. size() - 1); `npos` means absent.
 *  References to entries stay valid until the next insertion. */
class FeatureKeyMap {
public:
    using Position = std::uint32_t;
    static constexpr Position npos = 0xffffffffu;

    struct Item {
        PackedKey key;
        HistogramEntry entry;
    };

    FeatureKeyMap();

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    /** Removes every entry and returns to the smallest table. */
    void clear();

    /** Makes room for n entries in all, so that inserting up to n entries
     *  never grows the table. The order of the entries stays as it is. */
    void reserve(std::size_t n);

    Position find(const FeatureKey& key) const { return findPacked(packKey(key)); }
    Position findPacked(PackedKey key) const {
        const std::uint64_t h = mix(key);
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t slot = static_cast<std::size_t>(h) & mask_;
        for (;;) {
            const std::uint64_t s = slots_[slot];
            if (s == 0) return npos;
            if (static_cast<std::uint32_t>(s >> 32) == tag) {
                const Position at = static_cast<Position>(s) - 1;
                if (items_[at].key == key) return at;
            }
            slot = (slot + 1) & mask_;
        }
    }

    /** Inserts a key that is not present; returns its position. */
    Position insert(const FeatureKey& key, const HistogramEntry& entry) { return insertPacked(packKey(key), entry); }
    Position insertPacked(PackedKey key, const HistogramEntry& entry);

    /** The entry of key; an absent key is added first with label -1 and count 0. */
    HistogramEntry& findOrAdd(const FeatureKey& key) { return items_[findOrAddPosition(packKey(key))].entry; }
    Position findOrAddPosition(PackedKey key) {
        const std::uint64_t h = mix(key);
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t slot = static_cast<std::size_t>(h) & mask_;
        for (;;) {
            const std::uint64_t s = slots_[slot];
            if (s == 0) break;
            if (static_cast<std::uint32_t>(s >> 32) == tag) {
                const Position at = static_cast<Position>(s) - 1;
                if (items_[at].key == key) return at;
            }
            slot = (slot + 1) & mask_;
        }
        return addAt(slot, key, tag);
    }

    Item& item(Position at) { return items_[at]; }
    const Item& item(Position at) const { return items_[at]; }
    HistogramEntry& entry(Position at) { return items_[at].entry; }
    const HistogramEntry& entry(Position at) const { return items_[at].entry; }
    FeatureKey key(Position at) const { return unpackKey(items_[at].key); }

    /** Iteration in insertion order. */
    using Items = std::vector<Item, LargeAllocator<Item>>;
    Items::iterator begin() { return items_.begin(); }
    Items::iterator end() { return items_.end(); }
    Items::const_iterator begin() const { return items_.begin(); }
    Items::const_iterator end() const { return items_.end(); }

    /** Table slots currently allocated (for tests of the growth rule). */
    std::size_t tableSize() const { return slots_.size(); }

    static constexpr std::size_t kSmallestTable = 64;

private:
    static std::uint64_t mix(PackedKey k) {
        // A 64-bit finaliser: every key bit reaches the low (slot) and high (tag) bits.
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ULL;
        k ^= k >> 33;
        return k;
    }

    Position addAt(std::size_t slot, PackedKey key, std::uint32_t tag);
    void grow();
    void rehash(std::size_t tableSize);

    Items items_;
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> slots_; ///< 0 empty; else (tag << 32) | (position + 1)
    std::size_t mask_ = 0;
};

} // namespace classification

#endif
