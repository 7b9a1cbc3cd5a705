/*
 * Converts a set of blending values to a QVariantMap and back. save() writes each field under its
 * own name, with colours as nested maps. load() assigns every field and takes the default where a
 * key is absent, so loading a partial map resets the remaining fields instead of merging into
 * them.
 */
#include "model/BlendingStuff.h"

#include <algorithm>
#include <cmath>

namespace {
// An override colour in the saved form of a named colour setting that is
// not kept in the settings store.
QVariant saveColour(const QColor& colour, const QColor& defaultColour, const QString& name)
{
    // Only the qColor_ entry is read back by loadColour.
    QVariantMap map;
    map.insert(QStringLiteral("qColor_"), colour);
    map.insert(QStringLiteral("default_"), defaultColour);
    map.insert(QStringLiteral("keyname_"), name);
    map.insert(QStringLiteral("desc_"), name);
    map.insert(QStringLiteral("persist_"), 0);
    return map;
}

QColor loadColour(const QVariant& saved, const QColor& fallback)
{
    // A missing entry, a value that is not a map and one that does not convert to a colour all end
    // as an invalid QColor and so take the fallback.
    const QColor colour = saved.toMap().value(QStringLiteral("qColor_")).value<QColor>();
    return colour.isValid() ? colour : fallback;
}
}  // namespace

// The member initialisers run first; an empty map leaves their values in place.
BlendingStuff::BlendingStuff(const QVariantMap& saved)
{
    load(saved);
}

QVariantMap BlendingStuff::save() const
{
    QVariantMap m;
    // Widening a float to double is exact, so a value within its range comes back from load()
    // unchanged.
    m.insert(QStringLiteral("autoBlueWidthF_"), double(autoBlueWidthF_));
    m.insert(QStringLiteral("blendRatioF_"), double(blendRatioF_));
    m.insert(QStringLiteral("isPatchBlendRatioTrackingImage_"), isPatchBlendRatioTrackingImage_);
    m.insert(QStringLiteral("feather_"), feather_);
    m.insert(QStringLiteral("isChoices_"), isChoices_);
    m.insert(QStringLiteral("choices1F_"), double(choices1F_));
    m.insert(QStringLiteral("choices2F_"), double(choices2F_));
    m.insert(QStringLiteral("isMembrane_"), isMembrane_);
    m.insert(QStringLiteral("membrane1F_"), double(membrane1F_));
    m.insert(QStringLiteral("isUniformBg_"), isUniformBg_);
    m.insert(QStringLiteral("fgChecked_"), fgChecked_);
    // The colour is saved even while its override is switched off, so the choice survives for when
    // it is switched on again.
    m.insert(QStringLiteral("fgOverride_"),
             saveColour(fgOverride_, QColor(255, 255, 255), QStringLiteral("Foreground Override")));
    m.insert(QStringLiteral("bgChecked_"), bgChecked_);
    m.insert(QStringLiteral("bgOverride_"),
             saveColour(bgOverride_, QColor(0, 0, 0), QStringLiteral("Background Override")));
    return m;
}

void BlendingStuff::load(const QVariantMap& m)
{
    // Supplies the header's initialisers as fallbacks. It has to be default-constructed, since the
    // constructor that takes a map calls load() and would recurse.
    const BlendingStuff defaults;
    // A saved value is held to the range it has in use; one that is not a
    // number takes the fallback.
    auto real = [&](const char* key, float fallback, float lo, float hi) {
        const QVariant v = m.value(QLatin1String(key));
        const double d = v.isValid() ? v.toDouble() : double(fallback);
        // NaN is tested first because std::clamp would let it through. A saved autoBlueWidthF_ of
        // 2.0 comes back as 1.5, and -0.3 as 0.
        return std::isnan(d) ? fallback : float(std::clamp(d, double(lo), double(hi)));
    };
    auto flag = [&](const char* key, bool fallback) {
        const QVariant v = m.value(QLatin1String(key));
        return v.isValid() ? v.toBool() : fallback;
    };
    autoBlueWidthF_ = real("autoBlueWidthF_", defaults.autoBlueWidthF_, 0.0f, 1.5f);
    blendRatioF_ = real("blendRatioF_", defaults.blendRatioF_, 0.0f, 1.0f);
    isPatchBlendRatioTrackingImage_ = flag("isPatchBlendRatioTrackingImage_", false);
    const QVariant feather = m.value(QStringLiteral("feather_"));
    feather_ = feather.isValid() ? feather.toInt() : defaults.feather_;
    isChoices_ = flag("isChoices_", defaults.isChoices_);
    choices1F_ = real("choices1F_", defaults.choices1F_, 0.0f, 1.0f);
    choices2F_ = real("choices2F_", defaults.choices2F_, 0.0f, 1.0f);
    isMembrane_ = flag("isMembrane_", defaults.isMembrane_);
    membrane1F_ = real("membrane1F_", defaults.membrane1F_, 0.0f, 1.0f);
    isUniformBg_ = flag("isUniformBg_", defaults.isUniformBg_);
    fgChecked_ = flag("fgChecked_", false);
    fgOverride_ = loadColour(m.value(QStringLiteral("fgOverride_")), defaults.fgOverride_);
    bgChecked_ = flag("bgChecked_", false);
    bgOverride_ = loadColour(m.value(QStringLiteral("bgOverride_")), defaults.bgOverride_);
}
