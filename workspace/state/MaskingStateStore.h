#pragma once
// The masking model as the project stream sees it: it gives its whole state,
// judges a state before anything is closed, closes its photograph, and takes
// a state back. The masking model implements it.

#include <QVariant>
#include <QVariantMap>

class MaskingStateStore {
public:
    virtual ~MaskingStateStore() = default;

    // The model's whole state: a variant holding the top-level map.
    virtual QVariant saveState() = 0;
    // Whether restoreState can take the state over as it stands: every key it
    // reads present with the right kind, a usable divisor, a status picture
    // that fits the photograph. Asked before the current photograph is closed.
    virtual bool acceptsState(const QVariantMap& state) const = 0;
    // Closes the current photograph; false when it refuses.
    virtual bool closeImage() = 0;
    // Takes a state over (after acceptsState said yes and closeImage).
    virtual void restoreState(const QVariantMap& state) = 0;

    // Whether a valid photograph is loaded, and its 16-bit fingerprint (0 without).
    virtual bool hasPhoto() const = 0;
    virtual quint16 photoFingerprint() const = 0;
    // The start mode: 0 for the program's own photographs, 1 to 3 when a host
    // program hands the photograph over.
    virtual int startMode() const = 0;
};
