#ifndef ZORVEC_ANALYSIS_CHANNELPARAMETERS_H
#define ZORVEC_ANALYSIS_CHANNELPARAMETERS_H

namespace classification {

/** The fifteen words that drive the per-channel segmentation. */
struct ChannelParameters {
    int colourBits = -1;       // 0: log2 of the bins per node and channel
    float unused1 = -1.0f;     // 1
    float unused2 = -1.0f;     // 2
    float featureTol = -1.0f;  // 3: peak-to-valley ratio separating two modes
    float imageTol = -1.0f;    // 4: watershed flooding tolerance; <= 1 switches it off
    float focus = -1.0f;       // 5
    float word6 = -1.0f;       // 6
    int interpolation = -1;    // 7
    int resolution = -1;       // 8: node spacing in pixels
    int overlap = -1;          // 9: histogram smoothing radius in nodes
    int word10 = -1;           // 10
    int inFocusEdgeWidth = -1; // 11: lower bound of the edge scale
    int blendMode = 0;         // 12
    int fgSampling = 1;        // 13
    int bgSampling = 1;        // 14

    /** The unset block. */
    static ChannelParameters unset() { return ChannelParameters{}; }

    /** The block a session's segmentation starts from, before its tuning
     *  variables are copied in. */
    static ChannelParameters sessionStart() {
        ChannelParameters p;
        p.colourBits = 5;
        p.featureTol = 1.1f;
        p.imageTol = 2.0f;
        p.focus = 0.0f;
        p.interpolation = 0;
        p.resolution = 8;
        p.overlap = 1;
        p.inFocusEdgeWidth = 2;
        return p;
    }

    bool operator==(const ChannelParameters&) const = default;
};

} // namespace classification

#endif
