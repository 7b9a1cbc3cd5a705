/*
 * Holds plain public blending values whose initialisers double as the fallbacks load() uses for
 * absent keys.
 */
#pragma once
// One set of edge-blending values: the image's own, or a patch's.

#include <QColor>
#include <QString>
#include <QVariantMap>

class BlendingStuff {
public:
    BlendingStuff() = default;
    explicit BlendingStuff(const QVariantMap& saved);
    virtual ~BlendingStuff() = default;

    QVariantMap save() const;
    void load(const QVariantMap& saved);

    // load() holds this one to 0 to 1.5, the other float fields to 0 to 1.
    float autoBlueWidthF_ = 0.75f;
    float blendRatioF_ = 0.2f;
    bool isPatchBlendRatioTrackingImage_ = false;
    int feather_ = 5;
    bool isChoices_ = false;
    float choices1F_ = 0.5f;
    float choices2F_ = 0.5f;
    // Wins over isChoices_ in the mask command when both are set.
    bool isMembrane_ = false;
    float membrane1F_ = 0.5f;
    bool isUniformBg_ = false;
    bool fgChecked_ = false;
    QColor fgOverride_{255, 255, 255};
    bool bgChecked_ = false;
    QColor bgOverride_{0, 0, 0};
};
