/*
 * Packs a photograph, its status picture, the divisor and the forced edges into one variant map,
 * and reads them back out of such a map. Closing comes before restoring: closeImage() empties the
 * edges, while restoreState() only appends to them. In mode 0 the photograph goes with the close
 * and comes back from the map; in other modes both leave the present one in place. The fields are
 * public, so a caller can set up a state, refuse a close or read the counts directly.
 */
#pragma once
// A masking model stand-in for the project stream: a photograph, a divisor,
// a status picture and forced edges, saved in the masking state's layout,
// with a record of what the stream made it do.

#include "shapes/ShapeHost.h"
#include "state/ForcedEdge.h"
#include "state/MaskingState.h"
#include "state/MaskingStateStore.h"

#include <QImage>
#include <QList>
#include <memory>
#include <vector>

class StateStoreForTests : public MaskingStateStore {
public:
    // A photograph of the size with a pattern, its status picture (one byte
    // per working pixel, a 256-entry table) and no forced edges.
    StateStoreForTests(QSize size = {64, 48}, int divisor = 1, int mode = 0) : divisor(divisor), mode(mode)
    {
        photo = QImage(size, QImage::Format_ARGB32);
        // qRgba keeps the low eight bits of each channel, so the ramps wrap: x = 40 gives 280,
        // stored as red 24.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) photo.setPixel(x, y, qRgba(x * 7, y * 5, (x ^ y) & 255, 255));
        status = statusPictureFor(ShapeHost::workingSizeFor(size, divisor));
    }

    static QImage statusPictureFor(QSize working)
    {
        QImage s(working, QImage::Format_Indexed8);
        QList<QRgb> table(256);
        for (int i = 0; i < 256; ++i) table[i] = qRgba(i, 255 - i, (i * 37) & 255, i & 1 ? 128 : 255);
        s.setColorTable(table);
        // Single bits and combinations of them, up to 113, all within the table's 256 entries.
        // Each row starts three values further on: the pixel at x = 0, y = 1 takes index 3, the
        // value 8.
        const unsigned char values[] = {1, 2, 4, 8, 2 | 16, 4 | 32, 8 | 64, 1 | 16 | 32 | 64};
        for (int y = 0; y < working.height(); ++y)
            for (int x = 0; x < working.width(); ++x) s.scanLine(y)[x] = values[(x + y * 3) % 8];
        return s;
    }

    void addForcedEdge(const QPolygonF& points, int width)
    {
        edges.push_back(std::make_unique<ForcedEdge>(points, width));
    }

    static QVariantMap savedPicture(const QImage& image)
    {
        QVariantMap m;
        m.insert("valid_", !image.isNull());
        m.insert("filename_", QStringLiteral("photo.png"));
        m.insert("format_", 1);
        m.insert("imageMaster_", 0);
        m.insert("imageImage_", image);
        return m;
    }

    QVariant saveState() override
    {
        QVariantMap state;
        state.insert(maskingstate::kPhoto, savedPicture(photo));
        state.insert(maskingstate::kCutout, savedPicture(cutout.isNull() ? photo : cutout));
        state.insert(maskingstate::kStatusArray, status);
        QVariantMap edos;
        edos.insert("Sensitivity", 40);
        edos.insert("Edge Width", 3);
        QVariantMap smeg;
        smeg.insert("isChecked_", true);
        smeg.insert("edos_", edos);
        state.insert(maskingstate::kSegmentation, smeg);
        QVariantMap bos;
        bos.insert("Blend Ratio", 50);
        QVariantMap blendage;
        blendage.insert("bos_", bos);
        state.insert(maskingstate::kBlending, blendage);
        state.insert(maskingstate::kResolution, divisor);
        QList<ArrowTarget*> targets;
        // Borrowed pointers: the edges stay owned by this store.
        for (const auto& e : edges) targets.append(e.get());
        state.insert(maskingstate::kArrowTargets, maskingstate::saveArrowTargets(targets));
        return state;
    }

    bool acceptsState(const QVariantMap& state) const override
    {
        // Without a photograph an invalid size is passed, so there is none to compare with.
        return maskingstate::isRestorable(state, mode, hasPhoto() ? photo.size() : QSize());
    }

    bool closeImage() override
    {
        // Counted before the refusal, so a refused close shows in closeCalls too and changes
        // nothing else.
        ++closeCalls;
        if (!allowClose) return false;
        edges.clear();
        if (mode == 0) photo = QImage();
        return true;
    }

    void restoreState(const QVariantMap& state) override
    {
        ++restoreCalls;
        restored = state;
        divisor = state.value(maskingstate::kResolution).toInt();
        if (mode == 0) photo = maskingstate::savedPhotograph(state);
        status = state.value(maskingstate::kStatusArray).value<QImage>();
        // The restored edges come as raw pointers; each is owned by the store from here on.
        for (ForcedEdge* e : maskingstate::restoreForcedEdges(state.value(maskingstate::kArrowTargets).toList()))
            edges.push_back(std::unique_ptr<ForcedEdge>(e));
    }

    bool hasPhoto() const override { return !photo.isNull(); }

    quint16 photoFingerprint() const override
    {
        if (photo.isNull()) return 0;
        // Covers as many bytes as the photograph is wide, at four bytes a pixel: for a width of
        // 64, the first 16 pixels of the top row. Pictures of equal size that differ only further
        // on get the same value.
        const quint16 crc = qChecksum(QByteArrayView(reinterpret_cast<const char*>(photo.constBits()), photo.width()));
        return quint16((crc ^ photo.height() ^ photo.width()) & 0xFFFF);
    }

    int startMode() const override { return mode; }

    QImage photo;
    QImage cutout;  // the photograph itself when null
    QImage status;
    int divisor;
    int mode;
    std::vector<std::unique_ptr<ForcedEdge>> edges;
    bool allowClose = true;
    int closeCalls = 0;
    int restoreCalls = 0;
    QVariantMap restored;
};
