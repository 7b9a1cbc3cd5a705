#ifndef ZVDEV_IMAGE_IO_H
#define ZVDEV_IMAGE_IO_H

#include "zorvec.h"

#include <string>
#include <vector>

namespace zvdev {

/** A 4-byte-per-pixel image in the engine's channel order (blue, green, red,
 *  alpha), rows `stride` bytes apart. */
struct PixelBuffer {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<unsigned char> bytes;

    /** An empty buffer of the given size, rows packed. */
    static PixelBuffer allocate(int width, int height);

    /** The engine's view of the buffer (pixel format 1). */
    ZvImage image();
};

/** Loads any image Qt can read. On failure returns false and sets `error`. */
bool loadImage(const std::string& path, PixelBuffer& out, std::string& error);

/** Loads an image for the subcommand `command`; on failure prints
 *  "zvdev COMMAND: reason" to stderr and returns false. */
bool loadImageFor(const char* command, const std::string& path, PixelBuffer& out);

/** Saves the buffer as PNG. On failure returns false and sets `error`. */
bool savePng(const std::string& path, const PixelBuffer& buffer, std::string& error);

} // namespace zvdev

#endif
