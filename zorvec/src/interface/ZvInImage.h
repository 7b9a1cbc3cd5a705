#ifndef ZORVEC_INTERFACE_ZVINIMAGE_H
#define ZORVEC_INTERFACE_ZVINIMAGE_H

#include "core/ImageTypes.h"
#include "interface/ZvLibrary.h"

#include <map>

/** Bytes per pixel of each pixel format. */
extern const std::map<int, int> pixelFormatBytes;

/** A status image: the public record the handle points at, and its storage. */
class ZvInImage : public ZvImage, public ZvSigned {
public:
    /** A new byte image with rows padded to four bytes, registered with the
     *  library when there is one; its bytes are not initialised. */
    ZvInImage(ZvLibrary* library, int width, int height);
    /** Whether a padded byte image of this size can be made: its padded row
     *  fits in an int and its whole size in memory's address range. */
    static bool sizeFits(int width, int height);
    /** A new byte image with unpadded rows, owned and unregistered. */
    static ZvInImage* unpadded(int width, int height);
    /** A descriptor of someone else's bytes; owns nothing, registers nowhere. */
    static ZvInImage describe(const ZvImage& record);

    ZvInImage(const ZvInImage& other);
    virtual ~ZvInImage();
    ZvInImage& operator=(const ZvInImage&) = delete;

    /** The bytes as a 2-D array over (height, width), sharing them. */
    tamrel::StatusArray view() const;

    /** The live status image behind a host handle, or null. */
    static ZvInImage* fromHandle(ZvImage* handle);

    bool ownsData = false;
    ZvLibrary* library = nullptr;
    unsigned char* buffer = nullptr;
    int rowAlignment = 0;

private:
    ZvInImage() = default;
    void registerWithLibrary();
};

#endif
