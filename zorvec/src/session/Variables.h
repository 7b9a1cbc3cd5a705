#ifndef ZORVEC_SESSION_VARIABLES_H
#define ZORVEC_SESSION_VARIABLES_H

// The session's registry of named tuning variables and the variable kinds it
// is built from. Every variable has a stored value, a position of that stored
// value in its range (0 at the minimum, 1 at the maximum) and an effective,
// typed value that the engine copies into the classification state.

#include "zorvec.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace zorvec {

class Variables;

/** The names of the tuning variables, as the host reads them in the
 *  published records. The engine looks variables up only through these, so
 *  that a misspelt name does not compile. */
namespace varname {
inline constexpr char imageTol[] = "imageTol";
inline constexpr char inFocusEdgeWidth[] = "inFocusEdgeWidth";
inline constexpr char edgeContrast[] = "edgeContrast";
inline constexpr char textureFilter[] = "textureFilter";
inline constexpr char interpolation[] = "interpolation";
inline constexpr char resolution[] = "#resolution";
inline constexpr char texture[] = "#texture";
inline constexpr char colourBits[] = "#colourBits";
inline constexpr char maxBits[] = "#maxBits";
inline constexpr char featureTol[] = "featureTol";
inline constexpr char focus[] = "focus";
inline constexpr char overlap[] = "overlap";
inline constexpr char tPercent[] = "t%";
inline constexpr char bSmooth[] = "b-smooth";
inline constexpr char bCareful[] = "b-careful";
inline constexpr char bGreedy[] = "b-greedy";
inline constexpr char vMidPoint[] = "v-mdPt";
inline constexpr char vSimplify[] = "v-smplf";
inline constexpr char vSmooth[] = "v-smth";
inline constexpr char blendMode[] = "BlendMode";
inline constexpr char fgSampling[] = "fg sampling";
inline constexpr char bgSampling[] = "bg sampling";
} // namespace varname

namespace detail {

/** Truncates toward zero into the int range; NaN gives 0 and values beyond the
 *  range give its ends, so that no stored or derived value converts with
 *  undefined behaviour. */
inline int truncateToInt(double x) {
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (x <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(x);
}

/** Converts to an arithmetic type the way variables store: integers truncate. */
template <typename U>
U convertTo(double x) {
    if constexpr (std::is_integral_v<U>)
        return static_cast<U>(truncateToInt(x));
    else
        return static_cast<U>(x);
}

/** A string stream with the classic "C" formatting, whatever the global locale. */
inline std::ostringstream classicStream() {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    return os;
}

} // namespace detail

/** A tuning variable of any kind. */
class VariableBase {
public:
    VariableBase() = default;
    VariableBase(const VariableBase&) = delete;
    VariableBase& operator=(const VariableBase&) = delete;
    virtual ~VariableBase() = default;

    /** Position of the stored value in its range; not clamped. */
    virtual float scaled() const = 0;
    /** Sets the stored value from a position; any position is accepted. */
    virtual void setScaled(float x) = 0;
    /** The effective value as text. */
    virtual std::string text() const = 0;
    /** Remembers the effective value; `changed` compares against it. */
    virtual void remember() = 0;
    /** Whether the effective value differs from the remembered one. */
    virtual bool changed() const = 0;
    /** Writes the remembered value, ", ", then the effective value. */
    virtual void print(std::ostream& os) const = 0;

    /** The stored value exactly (every stored type fits a double). */
    virtual double storedValue() const = 0;
    /** Sets the stored value directly, converted to the stored type (integers
     *  truncate). Restoring `storedValue` this way is exact. */
    virtual void setStoredValue(double stored) = 0;

    /** The registry the variable was added to, or null. */
    Variables* registry() const { return registry_; }

private:
    friend class Variables;
    Variables* registry_ = nullptr;
};

/** A variable whose effective value has type T (int or float). */
template <typename T>
class VariableBaseT : public VariableBase {
public:
    /** The typed, effective value the engine reads. */
    virtual T value() const = 0;

    std::string text() const override {
        std::ostringstream os = detail::classicStream();
        os << value();
        return os.str();
    }
    void remember() override { remembered_ = value(); }
    bool changed() const override { return value() != remembered_; }
    void print(std::ostream& os) const override { os << remembered_ << ", " << value(); }

    T remembered() const { return remembered_; }

private:
    T remembered_{};
};

/** A variable with a stored value of type S, positioned as the stored value
 *  itself. Meant as a base of the scaled kinds. */
template <typename T, typename S>
class Variable : public VariableBaseT<T> {
public:
    using stored_type = S;

    explicit Variable(S stored = S{}) : stored_(stored) {}

    float scaled() const override { return static_cast<float>(stored_); }
    void setScaled(float x) override { stored_ = detail::convertTo<S>(x); }
    T value() const override { return detail::convertTo<T>(static_cast<double>(stored_)); }

    double storedValue() const override { return static_cast<double>(stored_); }
    void setStoredValue(double stored) override { stored_ = detail::convertTo<S>(stored); }

    S stored() const { return stored_; }
    void setStored(S stored) { stored_ = stored; }

protected:
    S stored_;
};

/** A variable positioned linearly between a minimum and a maximum. Integer
 *  kinds round a position to the nearest step. */
template <typename T, typename S>
class VarScaled : public Variable<T, S> {
public:
    VarScaled(S min, S max) : Variable<T, S>(min), min_(min), max_(max) {}

    float scaled() const override {
        return (static_cast<float>(this->stored_) - static_cast<float>(min_)) /
               (static_cast<float>(max_) - static_cast<float>(min_));
    }

    void setScaled(float x) override {
        if constexpr (std::is_integral_v<S>) {
            const float steps = std::floor(static_cast<float>(max_ - min_) * x + 0.5f);
            this->stored_ = detail::convertTo<S>(static_cast<double>(min_) + static_cast<double>(steps));
        } else {
            this->stored_ = min_ + (max_ - min_) * x;
        }
    }

    S minimum() const { return min_; }
    S maximum() const { return max_; }

protected:
    S min_;
    S max_;
};

/** A variable positioned logarithmically: the minimum and maximum hold the
 *  natural logarithms of the range ends, the stored value is a float and an
 *  integer effective value truncates it. */
template <typename T, typename S>
class VarLogScale : public VarScaled<T, S> {
    static_assert(std::is_floating_point_v<S>, "a logarithmic variable stores a floating-point value");

public:
    /** Range ends as plain values; starts at the lower end. */
    VarLogScale(S low, S high) : VarScaled<T, S>(std::log(low), std::log(high)) { this->stored_ = low; }

    float scaled() const override {
        return static_cast<float>((std::log(this->stored_) - this->min_) / (this->max_ - this->min_));
    }
    void setScaled(float x) override {
        this->stored_ = std::exp(this->min_ + (this->max_ - this->min_) * static_cast<S>(x));
    }
};

/** Adds meaning texts to the integer values of a variable kind V. The first
 *  meaning belongs to value 0, the next to 1, and so on. */
template <typename V, typename M>
class MeaningMap : public V {
public:
    MeaningMap(typename V::stored_type min, typename V::stored_type max, std::initializer_list<M> meanings)
        : V(min, max) {
        int k = 0;
        for (const M& m : meanings) meanings_.emplace(k++, m);
    }

    /** The number, then "=" and its meaning when the value has one. */
    std::string text() const override {
        const int v = this->value();
        std::ostringstream os = detail::classicStream();
        os << v;
        const auto it = meanings_.find(v);
        if (it != meanings_.end()) os << '=' << it->second;
        return os.str();
    }

private:
    std::map<int, M> meanings_;
};

/** Colour bits of the analysis: the stored bits lowered by the edge contrast
 *  above "low", within 0..8. */
class VarColourBits : public VarScaled<int, int> {
public:
    using VarScaled<int, int>::VarScaled;
    int value() const override;
};

/** Bit depth of the texture pass, derived from the edge contrast like
 *  VarColourBits. */
class VarMaxColourBits : public VarScaled<int, int> {
public:
    using VarScaled<int, int>::VarScaled;
    int value() const override;
};

/** Spacing of the resolution filter: the stored factor times the in-focus edge
 *  width, widened by the texture filter; at least 2. */
class VarRfSpacing : public VarLogScale<float, float> {
public:
    using VarLogScale<float, float>::VarLogScale;
    float value() const override;
};

/** Half-width of the texture window, derived from the stored factor, the
 *  in-focus edge width and the texture filter; 0 (off) for factors below 1. */
class VarSmoothing : public VarLogScale<int, float> {
public:
    using VarLogScale<int, float>::VarLogScale;
    int value() const override;
    /** "Off", or the window size (value + 1). */
    std::string text() const override;
};

/** The registry of a session's tuning variables and their published records. */
class Variables {
public:
    /** Thrown for a name that no variable carries. */
    struct VariableNotFound {};

    struct VariableEntry {
        VariableBase* variable = nullptr;
        std::string text;         ///< the last published text
        float saved = 0.0f;       ///< position at the last save, clamped to 0..1
        double savedStored = 0.0; ///< stored value at the last save, exact
    };

    /** All variables at their defaults for an image of 1024, saved. */
    Variables();
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

    /** The defaults for an image whose larger dimension is n. */
    void setDefaults(int n);
    /** Writes x into the variable's record and positions the variable at x. */
    void setScaled(const std::string& name, float x);
    /** Every record's position = the variable's position clamped to 0..1. */
    void publishValues();
    /** Every record's text = the variable's text, with "*" when it changed. */
    void publishTexts();
    /** Saves every variable's position and stored value, then remembers it. */
    void saveAll();
    /** Brings every variable back to its stored value of the last save and
     *  keeps the replaced one, so a second call swaps back. Every variable is
     *  remembered first, so those that moved report `changed`. */
    void restoreSaved();

    /** The published records, one per variable in registration order. */
    ZvVariable* records() { return records_.data(); }
    const ZvVariable* records() const { return records_.data(); }
    int count() const { return static_cast<int>(records_.size()); }

    VariableBase& get(const std::string& name);
    const VariableBase& get(const std::string& name) const;

    /** The effective value, converted to float or int (truncating). */
    float floatValue(const std::string& name) const;
    int intValue(const std::string& name) const;

    /** The variable's position, not clamped. */
    float scaledOf(const std::string& name) const;
    /** The position in the variable's record (clamped by `publishValues`). */
    float publishedPosition(const std::string& name) const;
    /** Sets the stored value directly, converted to the stored type. */
    void setStored(const std::string& name, float stored);
    bool changed(const std::string& name) const;

private:
    void add(const std::string& name, VariableBase* v);
    std::size_t indexOf(const std::string& name) const;

    std::vector<ZvVariable> records_;
    std::vector<VariableEntry> entries_;
    std::map<std::string, int> index_;

    VarLogScale<float, float> imageTol_{1.0f, 4.0f};
    VarLogScale<int, float> inFocusEdgeWidth_{1.0f, 32.0f};
    MeaningMap<VarScaled<int, int>, std::string> edgeContrast_{0, 2, {"low", "medium", "high"}};
    MeaningMap<VarScaled<int, int>, std::string> textureFilter_{0, 2, {"fine", "medium", "coarse"}};
    MeaningMap<VarScaled<int, int>, std::string> interpolation_{0, 3, {"range", "range fast", "median", "median fast"}};
    VarRfSpacing resolution_{1.0f, 4.0f * std::sqrt(2.0f)};
    VarSmoothing texture_{0.9f, 8.0f};
    VarColourBits colourBits_{0, 8};
    VarMaxColourBits maxBits_{0, 11};
    VarLogScale<float, float> featureTol_{1.0f, 2.0f};
    VarScaled<float, float> focus_{0.0f, 4.0f};
    VarScaled<int, int> overlap_{0, 3};
    VarScaled<float, float> tPercent_{0.0f, 0.5f};
    VarScaled<int, int> bSmooth_{0, 100};
    VarScaled<int, int> bCareful_{0, 50};
    VarScaled<int, int> bGreedy_{0, 50};
    VarScaled<int, int> vMidPoint_{0, 10};
    VarScaled<float, float> vSimplify_{0.0f, 2.0f};
    VarScaled<float, float> vSmooth_{0.0f, 2.0f};
    MeaningMap<VarScaled<int, int>, std::string> blendMode_{0, 2, {"octaves", "membrane", "bp"}};
    MeaningMap<VarScaled<int, int>, std::string> fgSampling_{0, 1, {"global", "both"}};
    MeaningMap<VarScaled<int, int>, std::string> bgSampling_{0, 1, {"global", "both"}};
};

} // namespace zorvec

#endif // ZORVEC_SESSION_VARIABLES_H
