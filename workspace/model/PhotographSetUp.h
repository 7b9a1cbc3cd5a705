#pragma once
// The set-up of a photograph for the masking model, away from the GUI
// thread: its pixels in the model's format, the cut-out image (a deep copy),
// the working-resolution copy and the premultiplied pixels the canvas shows.
// For a photograph of a phone's or a camera's full size (a drop, a download,
// a saved state) each of these takes a good part of a second; a thread of
// their own makes them in bands of rows while the window goes on, and stops
// soon after it is given up. Nothing here touches the GUI or the model: the
// model takes what was made (GmModel::setImage, GmModel::restoreState).

#include "import/DecodingWork.h"
#include "model/PictureBands.h"

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <memory>

class SnSourceImage;

namespace photographsetup {

struct Ready {
    Ready();
    ~Ready();
    Ready(Ready&&) noexcept;
    Ready& operator=(Ready&&) noexcept;

    std::unique_ptr<SnSourceImage> photo;
    std::unique_ptr<SnSourceImage> cutout;
};

// From a picture that keeps its size (a drop, a download), named as the
// photograph will be, for a working-resolution divisor (1, 2, 4 or 8). Any
// thread. False when control stopped it or memory ran out (why says so).
// The caller's progress moves through the span.
bool fromPicture(Ready& ready, QImage picture, const QString& name, int divisor, const JobControl& control,
                 QString& why, picturebands::Span span = {});

// From the photograph and cut-out image of a saved masking state (its
// "segImg_" and "blendImg_" maps), for the state's divisor. The state is
// read, not changed. False when stopped, out of memory, or when the state
// holds no such pictures (why says so).
bool fromState(Ready& ready, const QVariantMap& state, const JobControl& control, QString& why,
               picturebands::Span span = {});

}  // namespace photographsetup
