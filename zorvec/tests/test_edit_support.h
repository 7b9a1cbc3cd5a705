#ifndef ZORVEC_TESTS_TEST_EDIT_SUPPORT_H
#define ZORVEC_TESTS_TEST_EDIT_SUPPORT_H

// Fixtures of the editing tests: a session state over a small photograph
// placed away from the origin, status pictures drawn as text, hand-made
// segmentation arrays, and a real analysis of a synthetic photograph.

#include "analysis/GlobalClassification.h"
#include "editing/EditOperations.h"
#include "editing/StatusOperations.h"
#include "session/ClassificationState.h"
#include "zvtest/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace edittest {

using Picture = std::vector<std::string>;

/** Status bytes as picture characters: '0' outside, '.' undecided, 'K' keep,
 *  'D' delete, 'B' blend; 'f' and 'p' undecided with the forced-edge or
 *  protect flag, 'k' keep with the forced-edge flag. */
inline unsigned char statusOf(char ch) {
    switch (ch) {
    case '0': return 0;
    case '.': return 1;
    case 'K': return 2;
    case 'D': return 4;
    case 'B': return 8;
    case 'f': return 1 | 16;
    case 'p': return 1 | 32;
    case 'k': return 2 | 16;
    default: ADD_FAILURE() << "no status for '" << ch << "'"; return 0;
    }
}

inline char charOf(unsigned char s) {
    switch (s) {
    case 0: return '0';
    case 1: return '.';
    case 2: return 'K';
    case 4: return 'D';
    case 8: return 'B';
    case 1 | 16: return 'f';
    case 1 | 32: return 'p';
    case 2 | 16: return 'k';
    default: return '?';
    }
}

/** Records every report; optionally cancels at the report numbered cancelAt. */
class Recorder : public tamrel::utility::IiUI {
public:
    void setProgress(float fraction, const std::string&) override {
        fractions.push_back(fraction);
        if (static_cast<int>(fractions.size()) == cancelAt) throw ZvExCancel();
    }
    std::vector<float> fractions;
    int cancelAt = -1;
};

/** A state over a rows x cols photograph whose first pixel is (100, 200),
 *  with a status array over the same domain and hand-made analysis arrays:
 *  every pixel in region 0 and class 0, level 200, edge scale 0. */
struct EditState {
    static constexpr int row0 = 100;
    static constexpr int col0 = 200;

    EditState(int rows, int cols) : photo(blitz::shape(rows, cols)), status(blitz::shape(rows, cols)) {
        const blitz::TinyVector<int, 2> base(row0, col0);
        photo.reindexSelf(base);
        status.reindexSelf(base);
        status = 1;
        state = std::make_unique<classification::ClassificationState>(nullptr, 1, photo);
        auto& seg = state->segmentation;
        state->classLabels.resize(rows, cols);
        state->classLabels.reindexSelf(base);
        state->classLabels = 0;
        state->classCount = 1;
        seg.labelView.resize(rows, cols);
        seg.labelView.reindexSelf(base);
        seg.labelView = 0;
        seg.labels.reference(seg.labelView);
        seg.levelView.resize(rows, cols);
        seg.levelView.reindexSelf(base);
        seg.levelView = classification::LevelRecord(200, 200, 0);
        seg.edgeScale.resize(rows, cols);
        seg.edgeScale.reindexSelf(base);
        seg.edgeScale = 0;
        seg.levelScale = 1.0f;
        seg.requested.imageTol = 2.0f;
    }

    /** Draws a picture at the photograph's first pixel. */
    void draw(const Picture& picture) {
        for (std::size_t r = 0; r < picture.size(); ++r)
            for (std::size_t c = 0; c < picture[r].size(); ++c)
                status(row0 + static_cast<int>(r), col0 + static_cast<int>(c)) = statusOf(picture[r][c]);
    }

    Picture picture() const {
        Picture p;
        for (int r = status.lbound(0); r <= status.ubound(0); ++r) {
            std::string row;
            for (int c = status.lbound(1); c <= status.ubound(1); ++c) row += charOf(status(r, c));
            p.push_back(row);
        }
        return p;
    }

    /** Region labels from a picture of digits. */
    void regions(const Picture& digits) {
        for (std::size_t r = 0; r < digits.size(); ++r)
            for (std::size_t c = 0; c < digits[r].size(); ++c)
                state->segmentation.labelView(row0 + static_cast<int>(r), col0 + static_cast<int>(c)) =
                    digits[r][c] - '0';
    }

    /** Sets the level byte of column c (relative) in every row. */
    void columnLevel(int c, unsigned char level) {
        for (int r = status.lbound(0); r <= status.ubound(0); ++r)
            state->segmentation.levelView(r, col0 + c)[1] = level;
    }

    /** A select over a relative rectangle (method 3 floods the regions). */
    void select(int r0, int c0, int r1, int c1, int mode, unsigned char classMask, int method,
                const tamrel::StatusArray* mask = nullptr) {
        const auto masks = classification::selectionMasks(mode, classMask, method);
        classification::selectRegion(*state, tamrel::IntBox::fromBounds(row0 + r0, col0 + c0, row0 + r1, col0 + c1),
                                     mask, status, mode, masks.valueMask, classMask, masks.testMask, 0, ProgressRange(),
                                     method);
    }

    /** Selects every pixel of a class without changing it (mode = class mask). */
    void selectClass(int cls) {
        select(0, 0, status.extent(0) - 1, status.extent(1) - 1, cls, static_cast<unsigned char>(cls), 0);
    }

    int count(unsigned char s) const { return blitz::count(status == s); }

    /** Relative box as absolute. */
    static tamrel::IntBox box(int r0, int c0, int r1, int c1) {
        return tamrel::IntBox::fromBounds(row0 + r0, col0 + c0, row0 + r1, col0 + c1);
    }

    tamrel::ColourImage photo;
    tamrel::StatusArray status;
    std::unique_ptr<classification::ClassificationState> state;
};

inline void expectPicture(const EditState& s, const Picture& expected, const std::string& what = std::string()) {
    const Picture got = s.picture();
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], expected[r]) << what << ", row " << r;
}

/** The mirror image of a picture (columns reversed). */
inline Picture mirrored(Picture p) {
    for (auto& row : p) row.assign(row.rbegin(), row.rend());
    return p;
}

/** A photograph of random soft-edged discs and rectangles in random colours
 *  over a two-colour ground, analysed for real: feature keys with the
 *  texture window off, the per-channel segmentation and the partition at
 *  level 0. */
struct AnalysedPhoto {
    AnalysedPhoto(int rows, int cols, unsigned seed)
        : photo(blitz::shape(rows, cols)), status(blitz::shape(rows, cols)) {
        std::mt19937 rng(seed);
        auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const int ground[2][3] = {{uniform(0, 255), uniform(0, 255), uniform(0, 255)},
                                  {uniform(0, 255), uniform(0, 255), uniform(0, 255)}};
        const int split = uniform(cols / 4, 3 * cols / 4);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int k = 0; k < 3; ++k) photo(r, c)[k] = static_cast<unsigned char>(ground[c < split][k]);
        const int shapes = uniform(2, 5);
        for (int i = 0; i < shapes; ++i) {
            const int cr = uniform(0, rows - 1), cc = uniform(0, cols - 1), radius = uniform(4, 14);
            const int colour[3] = {uniform(0, 255), uniform(0, 255), uniform(0, 255)};
            const bool disc = uniform(0, 1) == 1;
            for (int r = std::max(0, cr - radius); r <= std::min(rows - 1, cr + radius); ++r)
                for (int c = std::max(0, cc - radius); c <= std::min(cols - 1, cc + radius); ++c)
                    if (!disc || (r - cr) * (r - cr) + (c - cc) * (c - cc) <= radius * radius)
                        for (int k = 0; k < 3; ++k) photo(r, c)[k] = static_cast<unsigned char>(colour[k]);
        }
        std::normal_distribution<float> noise(0.0f, 3.0f);
        classification::FeatureArray features(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                photo(r, c)[3] = 255;
                classification::FeatureKey key;
                for (int k = 0; k < 3; ++k) {
                    const float v = std::clamp(static_cast<float>(photo(r, c)[2 - k]) + noise(rng), 0.0f, 255.0f);
                    key[k] = key[k + 3] = static_cast<unsigned char>(v);
                }
                features(r, c) = key;
            }
        status = 1;
        state = std::make_unique<classification::ClassificationState>(nullptr, 1, photo);
        zvtest::analyseFeatures(*state, features);
    }

    tamrel::ColourImage photo;
    tamrel::StatusArray status;
    std::unique_ptr<classification::ClassificationState> state;
};

} // namespace edittest

#endif
