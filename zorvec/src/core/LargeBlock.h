#ifndef ZORVEC_CORE_LARGEBLOCK_H
#define ZORVEC_CORE_LARGEBLOCK_H

#include <cstddef>
#include <new>
#include <utility>

namespace classification {

/** Uninitialised memory for a large array. A block of 1 MiB or more is mapped
 *  on its own, aligned to 2 MiB, and the system is asked to back it with
 *  huge pages where it offers them on request: fresh memory faults in a page
 *  at its first touch, and one 2 MiB page faults in far faster than 512 small
 *  ones. Smaller blocks come from the heap. Throws std::bad_alloc. */
class LargeBlock {
public:
    LargeBlock() = default;
    explicit LargeBlock(std::size_t bytes);
    ~LargeBlock();
    LargeBlock(LargeBlock&& other) noexcept;
    LargeBlock& operator=(LargeBlock&& other) noexcept;
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release() noexcept;

    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

/** Maps n bytes (n of 1 MiB or more) aligned to 2 MiB and asks for huge
 *  pages; returns the mapping. unmapLarge(p, n) gives it back. */
void* mapLarge(std::size_t bytes);
void unmapLarge(void* p, std::size_t bytes) noexcept;
/** Asks for huge pages under the whole 2 MiB pages that a block of memory
 *  holds, before they are first written (a request, as for mapLarge). */
void offerHugePages(void* p, std::size_t bytes) noexcept;
/** Whether a block of this many bytes is mapped on its own. */
bool mappedOnItsOwn(std::size_t bytes);

/** A vector allocator in the manner of LargeBlock: large arrays are mapped on
 *  their own and offered huge pages, and elements are default-initialised
 *  (a resize leaves plain values unset instead of zeroing them on one thread). */
template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (mappedOnItsOwn(bytes)) return static_cast<T*>(mapLarge(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (mappedOnItsOwn(bytes))
            unmapLarge(p, bytes);
        else
            ::operator delete(p);
    }
    template <class U>
    void construct(U* p) noexcept(noexcept(U())) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const LargeAllocator<U>&) const {
        return false;
    }
};

} // namespace classification

#endif
