/*
 * Holds the edge-finding options, with their saving and loading, and ties them to an analysis and
 * the edges drawn from it. analyse applies the options and submits a command to ZorvecThread; the
 * session setters store a session and have refreshOverlay rebuild the polylines and tell the
 * model. The image's own object, which has no region, takes a new session for both roles, while a
 * patch's segmentation session is set separately.
 */
#include "model/SegmentationStuff.h"

#include "engine/ZorvecEngine.h"
#include "model/GmModel.h"
#include "model/SessionCommands.h"
#include "model/ZorvecThread.h"

#include <QWidget>

#include <algorithm>

EDOs::EDOs() : values{&sensitivity, &width, &texture, &contrast} {}

// `values` must point at this object's own members. Copying the list would leave it pointing into
// `other`, so it is built anew, and the QObject base starts fresh because it cannot be copied.
EDOs::EDOs(const EDOs& other)
    : QObject(),
      sensitivity(other.sensitivity),
      width(other.width),
      texture(other.texture),
      contrast(other.contrast),
      values{&sensitivity, &width, &texture, &contrast},
      widthInImageCoords(other.widthInImageCoords)
{
}

// `values` is left alone, as it already points at this object's members.
EDOs& EDOs::operator=(const EDOs& other)
{
    sensitivity = other.sensitivity;
    width = other.width;
    texture = other.texture;
    contrast = other.contrast;
    widthInImageCoords = other.widthInImageCoords;
    return *this;
}

void EDOs::applyAll()
{
    for (GmValueB* v : values) v->apply();
}
void EDOs::commitAll()
{
    for (GmValueB* v : values) v->commit();
}
void EDOs::revertAll()
{
    for (GmValueB* v : values) v->revert();
}
void EDOs::restoreAll()
{
    for (GmValueB* v : values) v->restore();
}
void EDOs::setAllToDefault()
{
    for (GmValueB* v : values) v->setToDefault();
}

bool EDOs::anyModified() const
{
    for (const GmValueB* v : values)
        if (v->isModified()) return true;
    return false;
}

bool EDOs::anyNonDefault() const
{
    for (const GmValueB* v : values)
        if (v->isNonDefault()) return true;
    return false;
}

QVariantMap EDOs::save() const
{
    QVariantMap m;
    m.insert(QStringLiteral("sensitivity_"), sensitivity.save());
    m.insert(QStringLiteral("width_"), width.save());
    m.insert(QStringLiteral("texture_"), texture.save());
    m.insert(QStringLiteral("contrast_"), contrast.save());
    m.insert(QStringLiteral("widthInImageCoords_"), widthInImageCoords);
    return m;
}

void EDOs::load(const QVariantMap& m)
{
    // Each value is held to what its control offers: 1 to 100 edges, a width
    // of 1 to 32 working pixels, and the three texture and contrast choices.
    sensitivity.loadWithin(m.value(QStringLiteral("sensitivity_")), 1, 100);
    // A missing key or a list of the wrong length leaves the current four numbers, which are then
    // still held to the range.
    width.loadWithin(m.value(QStringLiteral("width_")), 1, 32);
    texture.loadWithin(m.value(QStringLiteral("texture_")), 0, 2);
    contrast.loadWithin(m.value(QStringLiteral("contrast_")), 0, 2);
    if (m.contains(QStringLiteral("widthInImageCoords_"))) {
        // Unset (-1), or a width times a divisor of at most 8.
        const int w = m.value(QStringLiteral("widthInImageCoords_")).toInt();
        // So 300 becomes 256, while 0 or text that is no number becomes -1.
        widthInImageCoords = w <= 0 ? -1 : std::min(w, 32 * 8);
    }
}

SegmentationStuff::SegmentationStuff(GmModel* model, GmRegion* r) : region(r), m_model(model)
{
    if (region && model) {
        // A new patch starts from the options in effect for the image: with 50 applied and 70 only
        // shown in the panel, the patch shows 50. The image's own object has no region and skips
        // this.
        edos = model->segmentationStuff()->edos;
        edos.revertAll();
    }
}

// Nothing is taken from the image's options here; what the map lacks keeps its default.
SegmentationStuff::SegmentationStuff(GmModel* model, const QVariantMap& saved, GmRegion* r) : region(r), m_model(model)
{
    edos.load(saved.value(QStringLiteral("edos_")).toMap());
    ownEdgeFinding = saved.value(QStringLiteral("isChecked_")).toBool();
}

SegmentationStuff::~SegmentationStuff() = default;

QVariantMap SegmentationStuff::save() const
{
    QVariantMap m;
    m.insert(QStringLiteral("isChecked_"), ownEdgeFinding);
    m.insert(QStringLiteral("edos_"), edos.save());
    return m;
}

void SegmentationStuff::setSession(ZvSession* s)
{
    session = s;
    if (!region) segmentationSession = s;
    refreshOverlay();
}

void SegmentationStuff::setSegmentationSession(ZvSession* s)
{
    segmentationSession = s;
    refreshOverlay();
}

void SegmentationStuff::analyse(QWidget* panel)
{
    edos.applyAll();
    ZorvecThread* thread = ZorvecThread::instance();
    // The pointer is a QPointer, null once its command is destroyed, so only a command that still
    // exists is cancelled.
    if (thread && analysisCommand) thread->cancelCommand(analysisCommand);
    auto* command = new ZvCmdAnalyseImage(m_model, this);
    analysisCommand = command;
    if (!region && m_model) m_model->announceImageAnalysisHasBegun();
    if (panel) {
        QMetaObject::invokeMethod(panel, "setEnablednessOfButtons");
        // Connected before the command is submitted or deleted, so its end is not missed. With the
        // panel as context the connection goes when the panel does, and the lambda cannot run on a
        // deleted one.
        QObject::connect(command, &QObject::destroyed, panel,
                         [panel] { QMetaObject::invokeMethod(panel, "setEnablednessOfButtons"); });
    }
    if (thread)
        thread->submit(command);
    else
        delete command;
    if (m_model) m_model->announceSmegChanged();
}

void SegmentationStuff::refreshOverlay()
{
    edgeOverlay.clear();
    // A negative width marks the bounds as empty, so the first polygon replaces them instead of
    // being united with a rectangle at the origin.
    edgeBounds = QRectF(0, 0, -1, -1);
    const int divisor = m_model ? m_model->resolution() : 1;
    if (segmentationSession) {
        edgeOverlay = zv::edgePolylines(segmentationSession, divisor);
        for (const QPolygonF& polygon : std::as_const(edgeOverlay)) {
            if (polygon.isEmpty()) continue;
            double minX = polygon.first().x(), maxX = minX, minY = polygon.first().y(), maxY = minY;
            for (const QPointF& p : polygon) {
                minX = qMin(minX, p.x());
                maxX = qMax(maxX, p.x());
                minY = qMin(minY, p.y());
                maxY = qMax(maxY, p.y());
            }
            const QRectF bounds(minX, minY, maxX - minX, maxY - minY);
            if (edgeBounds.width() <= 0 || edgeBounds.height() <= 0)
                edgeBounds = bounds;
            else
                edgeBounds = edgeBounds.united(bounds);
        }
    }
    // Also told when there is no session, since the old edges have just been cleared.
    if (m_model) m_model->signalDirtyImageSlot();
}
