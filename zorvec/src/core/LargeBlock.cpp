#include "core/LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace classification {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

/** The length of the mapping that holds bytes; less than bytes on overflow. */
std::size_t mappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
} // namespace

// From half a huge page on, a mapping of its own (one huge page) costs at
// most twice the memory and faults in once.
bool mappedOnItsOwn(std::size_t bytes) { return bytes >= kHugePage / 2; }

void* mapLarge(std::size_t bytes) {
    const std::size_t rounded = mappedLength(bytes);
    if (rounded < bytes) throw std::bad_alloc();
    // Map a huge page more than needed, then give back the unaligned ends.
    const std::size_t mapped = rounded + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(p, aligned - start);
    const std::size_t tail = mapped - (aligned - start) - rounded;
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE); // a request; small pages otherwise
#endif
    return reinterpret_cast<void*>(aligned);
}

void offerHugePages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    // Only whole huge pages inside the block: the advice covers whole
    // pages, and the memory around the block may belong to others.
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void unmapLarge(void* p, std::size_t bytes) noexcept {
    if (p) munmap(p, mappedLength(bytes));
}

LargeBlock::LargeBlock(std::size_t bytes) {
    if (bytes == 0) return;
    if (!mappedOnItsOwn(bytes)) {
        data_ = ::operator new(bytes);
        size_ = bytes;
        return;
    }
    data_ = mapLarge(bytes);
    size_ = mappedLength(bytes);
    mapped_ = true;
}

LargeBlock::~LargeBlock() { release(); }

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void LargeBlock::release() noexcept {
    if (!data_) return;
    if (mapped_)
        unmapLarge(data_, size_);
    else
        ::operator delete(data_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

} // namespace classification
