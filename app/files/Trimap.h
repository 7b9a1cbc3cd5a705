#pragma once
// The trimap of a status picture: white where a pixel is kept, black where
// it is deleted, grey elsewhere. A pixel's class lies in the low four bits of
// its status; the flags above them (forced edge, protected, valid preview)
// do not change what it is.

#include <QImage>

namespace trimap {
// An 8-bit picture of the status picture's size holding the status bytes,
// with a 256-entry colour table that shows each byte by its class.
QImage fromStatus(const QImage& status);
}  // namespace trimap
