/*
 * Renders the cut-out, or the preview of one patch, through the engine. The constructor takes
 * handles, image descriptions and blending values from the model; prepare() checks that there is
 * something to render and gathers the strokes, the patch rasters and the rectangle; execute()
 * calls the engine and premultiplies the pixels; finish() hands the result back to the model. The
 * region records point into the bytes held by m_regionImages, so those images must stay unchanged
 * until the engine call has returned.
 */
#include "model/GenerateMaskCommand.h"

#include "model/BlendingStuff.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/GmStatusArray.h"
#include "model/PictureBands.h"
#include "model/SegmentationStuff.h"
#include "model/SessionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecThread.h"
#include "shapes/PixelState.h"

#include <QCoreApplication>

#include <utility>

int ZvCmdGenerateMask::cutoutModificationCount = 0;

ZvCmdGenerateMask::ZvCmdGenerateMask(GmModel* model)
    : ZorvecCommand(model, QCoreApplication::translate("ZvCmdGenerateMask", "Creating Cut-out..."))
{
    if (!model) return;
    m_session = model->segmentationStuff()->session;
    m_status = model->statusArray()->statusImage();
    if (SnSourceImage* cutout = model->cutoutImage()) {
        m_output = cutout->engineImage();
        // 8-bit pixels only: 16-bit ones reach the picture shown through syncViews.
        if (cutout->kind() != 1) m_cutoutPicture = cutout->fullImage();
    }
    if (SnSourceImage* photo = model->photo()) m_source = photo->engineImage();
    m_autoBlueWidth = model->blendingStuff()->autoBlueWidthF_;
    m_blendRatio = model->blendingStuff()->blendRatioF_;
}

ZvCmdGenerateMask::ZvCmdGenerateMask(GmModel* model, GmRegion* patch) : ZvCmdGenerateMask(model)
{
    m_patch = patch;
    // Kept apart from m_patch so that prepare() can tell a patch command whose patch is null,
    // which it refuses, from a whole-image one.
    m_forPatch = true;
    m_wholeImage = false;
}

ZvCmdGenerateMask::~ZvCmdGenerateMask() = default;

namespace {
// One patch as the engine takes it: its raster and its blending values.
ZvMaskRegion maskRegion(GmRegion& patch, const QImage& raster, bool active)
{
    // Zeroed first, so colours and parameters that do not apply stay 0.
    ZvMaskRegion r{};
    r.shape = zv::describeRegion(raster);
    r.active = active ? 1 : 0;
    const BlendingStuff& b = patch.blendingStuff();
    r.foregroundOverrideCount = b.fgChecked_ ? 1 : 0;
    r.backgroundOverrideCount = b.bgChecked_ ? 1 : 0;
    if (b.fgChecked_) {
        // Stored in the order blue, green, red: QColor(255, 128, 0) becomes 0, 128, 255.
        r.foregroundOverrideColour[0] = uchar(b.fgOverride_.blue());
        r.foregroundOverrideColour[1] = uchar(b.fgOverride_.green());
        r.foregroundOverrideColour[2] = uchar(b.fgOverride_.red());
    }
    if (b.bgChecked_) {
        r.backgroundOverrideColour[0] = uchar(b.bgOverride_.blue());
        r.backgroundOverrideColour[1] = uchar(b.bgOverride_.green());
        r.backgroundOverrideColour[2] = uchar(b.bgOverride_.red());
    }
    // The membrane wins when both flags are set: the mode is 3 and only membrane1F_ is passed.
    // Either flag sets the blend ratio to 0; the patch's own ratio counts only in mode 0.
    r.blendRatio = (b.isMembrane_ || b.isChoices_) ? 0.0f : b.blendRatioF_;
    r.mode = b.isMembrane_ ? 3 : (b.isChoices_ ? 1 : 0);
    if (r.mode == 1) {
        r.parameter1 = b.choices1F_;
        r.parameter2 = b.choices2F_;
    } else if (r.mode == 3) {
        r.parameter1 = b.membrane1F_;
    }
    return r;
}
}  // namespace

bool ZvCmdGenerateMask::prepare()
{
    if (!m_model) return false;
    const SegmentationStuff* s = m_model->segmentationStuff();
    const bool segmented = zv::hasSegmentation(s->segmentationSession) || s->analysisCommand;
    const unsigned char present = m_model->statusArray()->statusesPresent();
    // An analysis command that is set counts as a segmentation, but at least one of the keep and
    // delete bits must be present; blend and undecided alone give nothing to render.
    if (!segmented || !(present & (ZvStatusKeep | ZvStatusDelete))) return false;
    // m_rect serves only as a rectangle here, so its stride, format and data stay zero. It covers
    // the raster's bounds at the raster's offset.
    if (m_forPatch && m_patch) {
        if (const QImage* raster = patchRegionImage(*m_patch))
            m_rect = ZvRegion{
                raster->offset().x(), raster->offset().y(), raster->width(), raster->height(), 0, 0, nullptr};
    }
    m_strokes = EdgeStrokeSet(m_model->forcedEdges(), m_model->resolution());
    m_regions.clear();
    m_regionImages.clear();
    const QList<GmRegion*>& patches = m_model->regions();
    m_regionImages.reserve(size_t(patches.size()));
    for (GmRegion* patch : patches) {
        const QImage* raster = patchRegionImage(*patch);
        if (!raster) continue;
        // The command keeps its own reference to the bytes it hands over.
        m_regionImages.push_back(*raster);
        // Described from the stored copy through a const reference, which does not detach it. If
        // the patch changes its raster later, QImage's implicit sharing gives the patch a new
        // buffer and leaves these bytes alone.
        m_regions.push_back(maskRegion(*patch, m_regionImages.back(), m_forPatch && patch == m_patch));
    }
    for (GmRegion* patch : patches) m_model->statusArray()->markValidPreview(patch);
    if (m_forPatch && !m_patch) return false;
    return m_session && m_status && m_output.data && m_source.data;
}

void ZvCmdGenerateMask::execute()
{
    cutoutModificationCount = 1;
    const int rect[4] = {m_rect.x, m_rect.y, m_rect.width, m_rect.height};
    // A size of 0 by 0 goes to the engine as a null rectangle. A patch raster of 40 by 30 at
    // offset (10, 20) gives 10, 20, 40, 30.
    const bool useRect = m_rect.width != 0 || m_rect.height != 0;
    m_result = ZorvecEngine::instance().generateMask(
        useRect ? rect : nullptr, m_session, m_output, m_source, m_status, m_strokes.data(), m_strokes.count(),
        m_autoBlueWidth, m_blendRatio, m_regions.empty() ? nullptr : m_regions.data(), int(m_regions.size()));
    // The pixels the canvas shows, premultiplied here rather than on the GUI
    // thread: for a large photograph that takes a good part of a second.
    if (m_result == 0 && m_cutoutPicture.format() == QImage::Format_ARGB32 &&
        m_cutoutPicture.constBits() == m_output.data) {
        // The address test above ensures that m_cutoutPicture still views the buffer the engine
        // has just written. If the allocation or the premultiplying fails, m_shown ends up null
        // and finish() adopts nothing.
        m_shown = QImage(m_cutoutPicture.size(), QImage::Format_ARGB32_Premultiplied);
        if (!m_shown.isNull() && !picturebands::premultiplyInto(m_cutoutPicture, m_shown, {}, {})) m_shown = QImage();
    }
}

void ZvCmdGenerateMask::finish()
{
    if (m_result == NotRun) return;
    throwOnFault(m_result);
    noteResult(m_result, "ZvGenerateMask");
    refreshOutputTab();
    SnSourceImage* cutout = m_model ? m_model->cutoutImage() : nullptr;
    // The model's cut-out may have been replaced since the constructor ran; the premultiplied
    // pixels are handed over only if it still uses the same buffer.
    if (cutout && !m_shown.isNull() && cutout->fullImage().constBits() == m_cutoutPicture.constBits())
        cutout->adoptShown(std::exchange(m_shown, QImage()));
    // Released only after the comparison above, which needs its address. Giving up this reference
    // also spares the cut-out a copy at its next write.
    m_cutoutPicture = QImage();
    // A patch run leaves the count at the 1 set by execute(), since it renews only part of the
    // cut-out.
    if (m_result == 0 && m_wholeImage) {
        if (ZorvecThread* thread = ZorvecThread::instance()) cutoutModificationCount = thread->modificationCount();
    }
    if (m_result == 0 && m_forPatch && m_patch && m_model && m_model->statusArray()->statusImage()) {
        // The preview holds for these statuses and blending values; the
        // other patches learn of it where they overlap.
        const QImage& view = m_model->statusArray()->statusView();
        PixelState& state = m_patch->shape()->pixelState();
        // Stores the blending values in their saved form next to the statuses, so the snapshot
        // records both inputs of the preview.
        state.takePreviewSnapshot(view, m_patch->blendingStuff().save());
        for (GmRegion* other : m_model->regions())
            if (other != m_patch) state.copySnapshotInto(other->shape()->pixelState());
    }
}

void ZvCmdGenerateMask::refreshOutputTab()
{
    if (m_model) m_model->signalDirtyOutputImageSlot();
}
