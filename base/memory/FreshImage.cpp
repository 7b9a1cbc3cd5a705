#include "memory/FreshImage.h"

#include <sys/mman.h>

#include <utility>

namespace freshimage {

namespace {

void unmapPicture(void* info)
{
    const auto* mapping = static_cast<const std::pair<void*, size_t>*>(info);
    munmap(mapping->first, mapping->second);
    delete mapping;
}

}  // namespace

QImage zeroed(int w, int h, QImage::Format format, Pages pages)
{
    if (w <= 0 || h <= 0 || format == QImage::Format_Invalid) return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Scan lines start on 32-bit boundaries, as a QImage of its own keeps them.
    const qint64 stride = ((qint64(w) * depth + 31) / 32) * 4;
    if (stride > std::numeric_limits<qsizetype>::max() / h) return QImage();
    const size_t bytes = size_t(stride) * size_t(h);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return QImage();
    // Only a hint: the system may not have large pages, or none to spare.
    madvise(memory, bytes, pages == Pages::Large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    auto* mapping = new std::pair<void*, size_t>(memory, bytes);
    QImage image(static_cast<uchar*>(memory), w, h, qsizetype(stride), format, &unmapPicture, mapping);
    if (image.isNull()) {
        // Refused before the picture took the memory.
        munmap(memory, bytes);
        delete mapping;
    }
    return image;
}

}  // namespace freshimage
