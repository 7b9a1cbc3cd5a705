/*
 * Holds the requested and computed parameters, the work box and the label arrays of one
 * segmentation, starting out with nothing computed.
 */
#ifndef ZORVEC_CLASSIFICATION_SEGMENTATION_H
#define ZORVEC_CLASSIFICATION_SEGMENTATION_H

#include "classification/ChannelParameters.h"
#include "utility/ImageTypes.h"
#include "utility/IntBox.h"

namespace classification {

/** The per-channel segmentation of a session's photograph. */
template <int Channels, int Unused>
class Segmentation {
public:
    Segmentation() {
        for (auto& c : computed) c = ChannelParameters::unset();
        // Plain bytes have no value until written, so each channel is switched on here.
        for (auto& e : channelEnabled) e = 1;
        workBox = tamrel::IntBox::fromBounds(0, 0, 0, 0);
    }

    ChannelParameters requested = ChannelParameters::unset();
    // One slot more than the channels, so the last index is Channels.
    ChannelParameters computed[Channels + 1];
    unsigned char channelEnabled[Channels];
    tamrel::IntBox workBox;
    tamrel::LabelArray labels;
    tamrel::LabelArray labelView;
    int labelCount = -1;
};

} // namespace classification

#endif
