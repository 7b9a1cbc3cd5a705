#pragma once
// The masking model's saved state (a variant map): the checks a state must
// pass before it replaces the open photograph, and the parts of saving and
// restoring that do not need the model itself.

#include <QImage>
#include <QList>
#include <QSize>
#include <QVariantMap>

class ArrowTarget;
class ForcedEdge;

namespace maskingstate {

// The keys of the top-level map.
inline const QString kPhoto = QStringLiteral("segImg_");
inline const QString kCutout = QStringLiteral("blendImg_");
inline const QString kStatusArray = QStringLiteral("statusArray_");
inline const QString kSegmentation = QStringLiteral("imageSmeg_");
inline const QString kBlending = QStringLiteral("imageBlendage_");
inline const QString kResolution = QStringLiteral("resolution_");
inline const QString kArrowTargets = QStringLiteral("arrowTargetList");

// Whether a divisor is one the working resolution can take: 1, 2, 4 or 8.
bool isValidDivisor(int d);

// Whether the model can take the state over. In start mode 0 the photograph
// and the cut-out image come from the state itself; in the hosted modes the
// state must fit the photograph the host handed over (currentPhotoSize).
bool isRestorable(const QVariantMap& state, int startMode, QSize currentPhotoSize);

// The photograph a state would restore in start mode 0 (its saved
// "imageImage_"), or a null image when it carries none.
QImage savedPhotograph(const QVariantMap& state);

// A status picture as it came out of the stream, as 8-bit indices with every
// byte kept: a picture whose colour table is all grey travels as a grey PNG
// and comes back as Grayscale8, with the same bytes.
QImage statusPicture(const QImage& image);
// The state with its status picture in that form.
QVariantMap withStatusPicture(QVariantMap state);

// The "arrowTargetList" of a state: every target's saved map, in order.
QVariantList saveArrowTargets(const QList<ArrowTarget*>& targets);
// The forced edges of an "arrowTargetList", in order; patches and unknown
// entries are left out. The caller owns the edges.
QList<ForcedEdge*> restoreForcedEdges(const QVariantList& arrowTargets);

}  // namespace maskingstate
