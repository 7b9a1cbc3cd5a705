#pragma once
// PNG and JPEG encodings of a picture, made with libpng and libjpeg through
// interfaces of our own, so that an encoding given up as it goes ends at the
// next row without a word from either library: their messages go to the
// reason of a failure only, never onto standard error or into the log.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

namespace pictureencoding {

// Whether the encoding goes on: asked before each row.
using KeepGoing = std::function<bool()>;

// The reason given when keepGoing said stop.
QString givenUp();

// The bytes of a PNG file of the picture (8 bits a channel, with alpha when
// the picture has an alpha channel, its resolution), or empty: when
// keepGoing said stop, or on a failure; why says which.
QByteArray png(const QImage& picture, const KeepGoing& keepGoing = {}, QString* why = nullptr);

// The bytes of a JPEG file of the picture at the quality (0 to 100; a
// negative one is 75), its colours as its pixels hold them (a picture of
// premultiplied pixels as if on black; a grey one in grey), with its
// resolution; or empty, as png() says.
QByteArray jpeg(const QImage& picture, int quality, const KeepGoing& keepGoing = {}, QString* why = nullptr);

}  // namespace pictureencoding
