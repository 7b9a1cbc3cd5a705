/*
 * Creates and tracks one-byte-per-pixel images that either own their storage or only describe
 * someone else's. The public constructor checks the size, allocates, aligns and then registers the
 * image; the destructor frees owned bytes and undoes the registration. Images from unpadded and
 * describe have no library, so construction and destruction leave the registry alone.
 */
#include "interface/ZvInImage.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

const std::map<int, int> pixelFormatBytes = {{ZvStatusBytes, 1}, {ZvRgba8, 4}, {ZvRgba16, 8}, {ZvRgba16Half, 8}};

bool ZvInImage::sizeFits(int w, int h) {
    if (w <= 0 || h <= 0) return false;
    // A width of 5 gives a padded row of 8. The sum is 64-bit because INT_MAX + 3 would overflow
    // an int.
    const std::int64_t paddedRow = (static_cast<std::int64_t>(w) + 3) & ~std::int64_t{3};
    if (paddedRow > INT_MAX) return false;
    const std::uint64_t whole = static_cast<std::uint64_t>(paddedRow) * static_cast<std::uint64_t>(h) + 3;
    return whole <= static_cast<std::uint64_t>(PTRDIFF_MAX);
}

ZvInImage::ZvInImage(ZvLibrary* lib, int w, int h) : ZvImage{}, library(lib) {
    if (!sizeFits(w, h)) throw std::bad_alloc();
    width = w;
    height = h;
    pixelFormat = ZvStatusBytes;
    rowAlignment = 4;
    stride = (w + 3) & ~3;
    const std::size_t bytes = static_cast<std::size_t>(h) * static_cast<std::size_t>(stride) + 3;
    buffer = new unsigned char[bytes];
    ownsData = true;
    // Rounds up to a multiple of four, which uses at most the 3 spare bytes. The unrounded buffer
    // is kept because delete[] needs it.
    data = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(buffer) + 3) & ~std::uintptr_t(3));
    try {
        registerWithLibrary();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the bytes are freed here.
        delete[] buffer;
        throw;
    }
}

void ZvInImage::registerWithLibrary() {
    if (!library) return;
    library->images.insert(this);
    try {
        zorvec::live::add(static_cast<ZvImage*>(this), zorvec::live::Kind::statusImage);
    } catch (...) {
        library->images.erase(this);
        throw;
    }
}

ZvInImage* ZvInImage::unpadded(int w, int h) {
    auto* image = new ZvInImage();
    image->width = w;
    image->height = h;
    image->stride = w;
    image->pixelFormat = ZvStatusBytes;
    image->buffer = new unsigned char[static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + 1];
    image->data = image->buffer;
    image->ownsData = true;
    return image;
}

ZvInImage ZvInImage::describe(const ZvImage& record) {
    ZvInImage d;
    static_cast<ZvImage&>(d) = record;
    d.buffer = record.data;
    return d;
}

// The copy shares the bytes without owning them, so it must not be used after the owning image is
// gone.
ZvInImage::ZvInImage(const ZvInImage& other)
    : ZvImage(other),
      ZvSigned(other),
      ownsData(false),
      library(other.library),
      buffer(other.buffer),
      rowAlignment(other.rowAlignment) {
    registerWithLibrary();
}

ZvInImage::~ZvInImage() {
    if (ownsData) delete[] buffer;
    if (library) {
        library->images.erase(this);
        zorvec::live::remove(static_cast<ZvImage*>(this));
    }
}

tamrel::StatusArray ZvInImage::view() const { return tamrel::viewOf(data, height, width, stride); }

ZvInImage* ZvInImage::fromHandle(ZvImage* handle) {
    // The registry is asked first, so a stale handle is turned away before this function reads
    // through it.
    if (handle == nullptr || !zorvec::live::contains(handle, zorvec::live::Kind::statusImage)) return nullptr;
    auto* image = static_cast<ZvInImage*>(handle);
    return image->alive() ? image : nullptr;
}
