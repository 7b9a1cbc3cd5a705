/*
 * Implements the registry that ties named variables to the records the host reads, together with
 * the variables whose effective value depends on others. Setting a variable changes its stored
 * value; effective values are computed on each read, so a new edge contrast shows at once in the
 * colour bits. Records follow separately: publishValues refreshes positions and publishTexts
 * refreshes texts. saveAll sets the point that restoreSaved swaps back to.
 */
#include "session/Variables.h"

#include <algorithm>
#include <stdexcept>

namespace zorvec {

namespace {

// Derived variables reach the others through the registry pointer that add sets, so they have no
// effective value before registration.
const Variables& ownerOf(const VariableBase& v) {
    if (v.registry() == nullptr) throw std::logic_error("derived tuning variable outside a registry");
    return *v.registry();
}

float clampPosition(float x) { return std::clamp(x, 0.0f, 1.0f); }

/** Colour bits lowered by the edge contrast above "low" (contrast 0 adds one). */
int colourBitsFor(int stored, const VariableBase& v) {
    // Stored 4 gives 5, 4 or 3 for contrast 0, 1 or 2. The sum is formed in long long because a
    // directly set stored value can lie near the ends of int.
    const int contrast = ownerOf(v).intValue(varname::edgeContrast);
    const long long bits = static_cast<long long>(stored) - contrast + 1;
    return static_cast<int>(std::clamp(bits, 0LL, 8LL));
}

} // namespace

int VarColourBits::value() const { return colourBitsFor(stored_, *this); }

int VarMaxColourBits::value() const { return colourBitsFor(stored_, *this); }

// With edge width 2, factor 1 and filter 1, the product is 2 * 1 * 1.41 = 2.83, which rounds up to
// 3.
float VarRfSpacing::value() const {
    const Variables& vars = ownerOf(*this);
    const int width = vars.intValue(varname::inFocusEdgeWidth);
    const int filter = vars.intValue(varname::textureFilter);
    const float spacing = static_cast<float>(width) * stored_ * std::pow(2.0f, static_cast<float>(filter) / 2.0f);
    return std::max(std::ceil(spacing), 2.0f);
}

// With edge width 2, factor 1 and filter 1, the window is 2.83, rounded up to 3, and the result is
// 2, shown by text as "3". Any factor from 1 upwards gives at least 1, so 0 is reserved for off.
int VarSmoothing::value() const {
    if (stored_ < 1.0f) return 0;
    const Variables& vars = ownerOf(*this);
    const int width = vars.intValue(varname::inFocusEdgeWidth);
    const int filter = vars.intValue(varname::textureFilter);
    const float window = static_cast<float>(width) * stored_ * std::pow(2.0f, static_cast<float>(filter) - 0.5f);
    const double halfWidth = static_cast<double>(std::ceil(window)) - 1.0;
    return detail::truncateToInt(std::max(halfWidth, 1.0));
}

std::string VarSmoothing::text() const {
    const int v = value();
    if (v == 0) return "Off";
    std::ostringstream os = detail::classicStream();
    // Widened first, since value can be the largest int and adding one would overflow.
    os << static_cast<long long>(v) + 1;
    return os.str();
}

Variables::Variables() {
    // The order of these calls fixes the order of the published records.
    add(varname::imageTol, &imageTol_);
    add(varname::inFocusEdgeWidth, &inFocusEdgeWidth_);
    add(varname::edgeContrast, &edgeContrast_);
    add(varname::textureFilter, &textureFilter_);
    add(varname::interpolation, &interpolation_);
    add(varname::resolution, &resolution_);
    add(varname::texture, &texture_);
    add(varname::colourBits, &colourBits_);
    add(varname::maxBits, &maxBits_);
    add(varname::featureTol, &featureTol_);
    add(varname::focus, &focus_);
    add(varname::overlap, &overlap_);
    add(varname::tPercent, &tPercent_);
    add(varname::bSmooth, &bSmooth_);
    add(varname::bCareful, &bCareful_);
    add(varname::bGreedy, &bGreedy_);
    add(varname::vMidPoint, &vMidPoint_);
    add(varname::vSimplify, &vSimplify_);
    add(varname::vSmooth, &vSmooth_);
    add(varname::blendMode, &blendMode_);
    add(varname::fgSampling, &fgSampling_);
    add(varname::bgSampling, &bgSampling_);

    // The records carry the map's own name strings, which live as long as the registry.
    records_.resize(entries_.size());
    for (const auto& [name, index] : index_) records_[static_cast<std::size_t>(index)].name = name.c_str();
    // Text pointers are taken only now that entries_ has its final size, since growth could move
    // the strings. The texts stay empty until publishTexts runs.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        records_[i].scaled = 0.0f;
        records_[i].text = entries_[i].text.c_str();
    }

    // Saving right after the defaults means that no variable starts as changed and that
    // restoreSaved has values to return to.
    setDefaults(1024);
    saveAll();
}

void Variables::add(const std::string& name, VariableBase* v) {
    index_[name] = static_cast<int>(entries_.size());
    entries_.push_back(VariableEntry{v, std::string(), 0.0f, 0.0});
    v->registry_ = this;
}

std::size_t Variables::indexOf(const std::string& name) const {
    const auto it = index_.find(name);
    if (it == index_.end()) throw VariableNotFound();
    return static_cast<std::size_t>(it->second);
}

// Remembers nothing, so variables that move away from their remembered values report changed until
// the next saveAll or restoreSaved.
void Variables::setDefaults(int n) {
    // Goes through the position, unlike the others, and so updates the record too: 0.51 on the
    // range 1..4 stores about 2.03.
    setScaled(varname::imageTol, 0.51f);
    // An n of 1024 gives 2.83, which the engine reads as 2 because the effective value is a
    // truncated integer.
    const double width = static_cast<double>(n) / std::pow(2.0, 8.5);
    inFocusEdgeWidth_.setStored(static_cast<float>(std::clamp(width, 2.0, 32.0)));
    edgeContrast_.setStored(1);
    textureFilter_.setStored(1);
    interpolation_.setStored(0);
    resolution_.setStored(1.0f);
    texture_.setStored(1.0f);
    colourBits_.setStored(4);
    maxBits_.setStored(7);
    featureTol_.setStored(1.05f);
    focus_.setStored(0.0f);
    overlap_.setStored(1);
    tPercent_.setStored(1.0f / 6.0f);
    bSmooth_.setStored(5);
    bCareful_.setStored(16);
    bGreedy_.setStored(8);
    vMidPoint_.setStored(5);
    vSimplify_.setStored(0.6f);
    vSmooth_.setStored(0.4f);
    blendMode_.setStored(2);
    fgSampling_.setStored(1);
    bgSampling_.setStored(1);
}

// The record keeps x exactly as given until publishValues replaces it with the clamped position of
// the stored value. For edgeContrast, 0.3 rounds to step 1, so 0.5 is published later.
void Variables::setScaled(const std::string& name, float x) {
    const std::size_t i = indexOf(name);
    records_[i].scaled = x;
    entries_[i].variable->setScaled(x);
}

void Variables::publishValues() {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        records_[i].scaled = clampPosition(entries_[i].variable->scaled());
}

void Variables::publishTexts() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        VariableEntry& e = entries_[i];
        e.text = e.variable->text();
        // The test uses effective values, so a derived variable can get the star although only the
        // edge contrast was moved.
        if (e.variable->changed()) e.text += '*';
        // Assigning the text may move its characters, so the record's pointer is renewed, and
        // pointers read from it earlier may no longer be valid.
        records_[i].text = e.text.c_str();
    }
}

void Variables::saveAll() {
    for (VariableEntry& e : entries_) {
        e.saved = clampPosition(e.variable->scaled());
        e.savedStored = e.variable->storedValue();
        e.variable->remember();
    }
}

void Variables::restoreSaved() {
    // A loop of its own, because derived values read other variables: remembering during the swap
    // would record values computed from a half-restored set.
    for (VariableEntry& e : entries_) e.variable->remember();
    // The stored value itself comes back: a round trip through the position
    // loses the last bit of a logarithmic value, and an integer kind that
    // truncates would then come back one lower.
    for (VariableEntry& e : entries_) {
        // Held aside because the next lines overwrite the saved value with the current one, which
        // makes a second call swap back.
        const double previous = e.savedStored;
        e.saved = clampPosition(e.variable->scaled());
        e.savedStored = e.variable->storedValue();
        e.variable->setStoredValue(previous);
    }
}

VariableBase& Variables::get(const std::string& name) { return *entries_[indexOf(name)].variable; }

const VariableBase& Variables::get(const std::string& name) const { return *entries_[indexOf(name)].variable; }

float Variables::floatValue(const std::string& name) const {
    const VariableBase& v = get(name);
    if (const auto* f = dynamic_cast<const VariableBaseT<float>*>(&v)) return f->value();
    if (const auto* i = dynamic_cast<const VariableBaseT<int>*>(&v)) return static_cast<float>(i->value());
    throw std::logic_error("tuning variable of unknown value type: " + name);
}

// Float variables truncate toward zero, so 2.83 reads as 2.
int Variables::intValue(const std::string& name) const {
    const VariableBase& v = get(name);
    if (const auto* i = dynamic_cast<const VariableBaseT<int>*>(&v)) return i->value();
    if (const auto* f = dynamic_cast<const VariableBaseT<float>*>(&v)) return detail::truncateToInt(f->value());
    throw std::logic_error("tuning variable of unknown value type: " + name);
}

float Variables::scaledOf(const std::string& name) const { return get(name).scaled(); }

// Reads the record, which can differ from scaledOf after setStored or restoreSaved until
// publishValues runs.
float Variables::publishedPosition(const std::string& name) const { return records_[indexOf(name)].scaled; }

void Variables::setStored(const std::string& name, float stored) { get(name).setStoredValue(stored); }

bool Variables::changed(const std::string& name) const { return get(name).changed(); }

} // namespace zorvec
