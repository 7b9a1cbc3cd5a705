#ifndef ZORVEC_CORE_LARGEBLOCK_H
#define ZORVEC_CORE_LARGEBLOCK_H

#include <cstddef>

namespace classification {

/** Uninitialised memory for a large array. A block of 2 MiB or more is mapped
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

} // namespace classification

#endif
