#pragma once
// The objects the user selects on the canvas: patches and forced edges. The
// masking model keeps them; what they need of the model (which one is
// active, the outline colours, the engine selection of a forced edge) comes
// through ArrowTargetHost, which the model implements and installs.

#include <QColor>
#include <QObject>
#include <QVariant>

class ArrowTarget;
class ForcedEdge;
class GmRegion;
class Shape;

class ArrowTargetHost {
public:
    virtual ~ArrowTargetHost() = default;

    virtual GmRegion* activeRegion() const = 0;
    virtual ForcedEdge* activeForcedEdge() const = 0;
    virtual void setActiveRegion(GmRegion* region, int permanence) = 0;
    virtual void setActiveForcedEdge(ForcedEdge* edge) = 0;
    // Submits the forced-edge selection of the edge to the engine thread.
    virtual void applyForcedEdge(ForcedEdge* edge) = 0;
    // The workspace colour "Active Patch or Forced Edge" or "Patch or Forced Edge".
    virtual QColor targetColour(bool active) const = 0;
    // The patch a saved entry of a patch type describes, made for this host;
    // null where the host keeps no patches. The caller owns the result.
    virtual ArrowTarget* patchFromState(const QVariantMap&) { return nullptr; }

    // The installed host, or null.
    static ArrowTargetHost* instance();
    static void install(ArrowTargetHost* host);
};

class ArrowTarget : public QObject {
    Q_OBJECT
public:
    // The "type" of a saved entry.
    enum Type { RectType = 0, PolyType = 1, BrushType = 2, ForcedEdgeType = 3 };

    using QObject::QObject;

    virtual Shape* shape() = 0;
    virtual GmRegion* asRegion() = 0;
    virtual ForcedEdge* asForcedEdge() = 0;
    virtual bool isBrushRegion() const { return false; }
    virtual bool isForcedEdge() const { return false; }
    virtual void makeActive() = 0;
    virtual void restartSession() = 0;
    virtual QColor outlineColour() const;
    virtual bool isActive() const = 0;
    virtual void beginSession() = 0;
    virtual QVariant save() const = 0;
};

// Builds the patch or forced edge a saved entry describes (a patch through
// the installed host); null for an unknown "type". The caller owns the result.
ArrowTarget* regionFromState(const QVariantMap& entry);
