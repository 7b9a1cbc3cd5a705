#ifndef ZORVEC_CORE_SCRATCHBUFFER_H
#define ZORVEC_CORE_SCRATCHBUFFER_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tamrel {

/** A block of memory kept between calls, so that a large working array is
 *  not faulted in afresh each time: a buffer of tens of megabytes comes from
 *  the system as new pages, and touching them costs more than the copy that
 *  fills them. The contents are never meaningful between leases; the holder
 *  fills what it reads. One lease at a time: a second caller while the
 *  block is leased gets memory of its own, so concurrent calls stay correct. */
class ScratchBuffer {
public:
    /** The memory of one use: the kept block (held until the lease ends) or,
     *  when that is leased already, a block of its own. */
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease(Lease&&) = default;
        ~Lease() = default;
        unsigned char* data() const { return data_; }
        /** Whether this lease uses the kept block. */
        bool shared() const { return lock_.owns_lock(); }

    private:
        friend class ScratchBuffer;
        Lease() = default;
        std::unique_lock<std::mutex> lock_;
        std::unique_ptr<unsigned char[]> own_;
        unsigned char* data_ = nullptr;
    };

    /** At least bytes of memory, not initialised. Throws std::bad_alloc. */
    Lease lease(std::size_t bytes) {
        Lease l;
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            l.own_.reset(new unsigned char[bytes]);
            l.data_ = l.own_.get();
            return l;
        }
        if (size_ < bytes) {
            block_.reset();
            size_ = 0;
            block_.reset(new unsigned char[bytes]);
            size_ = bytes;
        }
        l.data_ = block_.get();
        l.lock_ = std::move(lock);
        return l;
    }

    /** Gives the kept block back to the system, unless it is leased now. */
    void release() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        block_.reset();
        size_ = 0;
    }

    /** The size of the kept block (0 when none). */
    std::size_t keptBytes() const { return size_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::unique_ptr<unsigned char[]> block_;
    std::atomic<std::size_t> size_{0};
};

} // namespace tamrel

#endif
