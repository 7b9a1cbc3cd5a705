/*
 * Checks a registry of named variables by writing values in one form and reading them back in
 * others. A write goes in either as a position within the variable's range (setScaled) or as a raw
 * stored value (setStored), and comes back as stored value, effective value, text or position.
 * Some variables are derived: their effective value also depends on edgeContrast, or on
 * inFocusEdgeWidth and textureFilter, so one write can move several. Records are a separate copy
 * that publishValues and publishTexts refresh, so tests publish before they read current positions
 * or texts there. saveAll sets the baseline that change tracking compares with, and restoreSaved
 * swaps that baseline with the current values.
 */
#include "session/Variables.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using zorvec::Variables;

// GoogleTest builds a new fixture for each test, so edits never leak between tests. Within one
// test the cases of a loop share `vars`, and a later case starts from what the earlier ones left
// unless it resets them.
class VariablesTest : public ::testing::Test {
protected:
    Variables vars;

    /** Names of all variables that report `changed`. */
    std::set<std::string> changedNames() const {
        // Asks the registry itself instead of looking for the star in the published texts, so the
        // result is current without a publication. A set makes comparisons independent of record
        // order.
        std::set<std::string> out;
        for (int i = 0; i < vars.count(); ++i)
            if (vars.changed(vars.records()[i].name)) out.insert(vars.records()[i].name);
        return out;
    }

    // Snapshot of the stored values, not the effective ones: at the defaults #texture is stored as
    // the factor 1 while its effective value is 2. Comparing two snapshots is exact, with no
    // tolerance.
    std::map<std::string, double> storedValues() {
        std::map<std::string, double> out;
        for (int i = 0; i < vars.count(); ++i) {
            const std::string name = vars.records()[i].name;
            out[name] = vars.get(name).storedValue();
        }
        return out;
    }

    // Reads the text as the last publishTexts left it, whereas get(name).text() asks the variable
    // directly. An unknown name gives a marker that fails a comparison readably instead of
    // throwing.
    std::string publishedText(const std::string& name) const {
        for (int i = 0; i < vars.count(); ++i)
            if (name == vars.records()[i].name) return vars.records()[i].text;
        return "<missing>";
    }
};

// ---------------------------------------------------------------------------
// Construction and defaults

struct DefaultCase {
    const char* name;
    const char* text;
    // Fraction of the range at which the default lies. For t%, 1/6 in a range from 0 to 0.5 gives
    // 1/3.
    double position;
};

// Must stay above kDefaults1024, which uses it: namespace-scope objects in one source file are
// initialised in the order they are defined. It is the whole logarithmic span of featureTol, whose
// range runs from 1 to 2, so ln min drops out as 0.
const double kLn2 = std::log(2.0);

// Positions follow from each range and default: linear (v - min) / (max - min),
// logarithmic (ln v - ln min) / (ln max - ln min).
const DefaultCase kDefaults1024[] = {
    {"imageTol", "2.02792", 0.51},
    {"inFocusEdgeWidth", "2", std::log(1024.0 / std::pow(2.0, 8.5)) / std::log(32.0)},
    {"edgeContrast", "1=medium", 0.5},
    {"textureFilter", "1=medium", 0.5},
    {"interpolation", "0=range", 0.0},
    {"#resolution", "3", 0.0},
    {"#texture", "3", -std::log(0.9) / (std::log(8.0) - std::log(0.9))},
    {"#colourBits", "4", 0.5},
    {"#maxBits", "7", 7.0 / 11.0},
    {"featureTol", "1.05", std::log(1.05) / kLn2},
    {"focus", "0", 0.0},
    {"overlap", "1", 1.0 / 3.0},
    {"t%", "0.166667", 1.0 / 3.0},
    {"b-smooth", "5", 0.05},
    {"b-careful", "16", 16.0 / 50.0},
    {"b-greedy", "8", 8.0 / 50.0},
    {"v-mdPt", "5", 0.5},
    {"v-smplf", "0.6", 0.3},
    {"v-smth", "0.4", 0.2},
    {"BlendMode", "2=bp", 1.0},
    {"fg sampling", "1=both", 1.0},
    {"bg sampling", "1=both", 1.0},
};

TEST_F(VariablesTest, PublishesTheVariablesInOrderWithDefaultTextsAndPositions) {
    // Both sizes are asserted, not just expected, because the loop below indexes the table and the
    // records with the same i. A mismatch has to stop the test before it reads past either end.
    ASSERT_EQ(vars.count(), 22);
    ASSERT_EQ(std::size(kDefaults1024), 22u);
    // Positions and texts are published separately, and the loop reads both from the records, so
    // both calls are needed.
    vars.publishValues();
    vars.publishTexts();
    for (int i = 0; i < vars.count(); ++i) {
        const DefaultCase& c = kDefaults1024[i];
        const ZvVariable& rec = vars.records()[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(rec.name, c.name);
        EXPECT_STREQ(rec.text, c.text);
        EXPECT_NEAR(rec.scaled, c.position, 1e-5);
    }
}

TEST_F(VariablesTest, DerivedValuesAtDefaultsFor1024) {
    // The range 1 to 4 is logarithmic, so position 0.51 stands for 4^0.51 = 2.02792.
    EXPECT_NEAR(vars.floatValue("imageTol"), std::pow(4.0, 0.51), 1e-5);
    EXPECT_NEAR(vars.get("inFocusEdgeWidth").storedValue(), 1024.0 / std::pow(2.0, 8.5), 1e-6);
    // The stored width is 2^1.5 = 2.828 and its integer value truncates to 2. The derived
    // variables work with this 2, not with 2.828.
    EXPECT_EQ(vars.intValue("inFocusEdgeWidth"), 2);
    EXPECT_EQ(vars.intValue("#colourBits"), 4);
    EXPECT_EQ(vars.intValue("#maxBits"), 7);
    EXPECT_EQ(vars.floatValue("#resolution"), 3.0f);
    EXPECT_EQ(vars.intValue("#resolution"), 3);
    // ceil(2 * 2^0.5) - 1 = 2. The text checked below shows one more than the value, hence "3".
    EXPECT_EQ(vars.intValue("#texture"), 2);
    EXPECT_EQ(vars.floatValue("#texture"), 2.0f);
    EXPECT_EQ(vars.get("#texture").text(), "3");
    EXPECT_EQ(vars.floatValue("featureTol"), 1.05f);
    EXPECT_EQ(vars.intValue("featureTol"), 1);
    EXPECT_EQ(vars.floatValue("t%"), 1.0f / 6.0f);
    EXPECT_TRUE(changedNames().empty()) << "construction ends with saveAll";
}

// The comparison can be exact because the record holds the position that was passed in. A position
// worked back from the stored value through logarithms could differ in the last bits.
TEST_F(VariablesTest, SetScaledOnImageTolWritesThePositionIntoItsRecordAsGiven) {
    // Defaults write 0.51 itself into the record, before any publishValues.
    EXPECT_EQ(vars.publishedPosition("imageTol"), 0.51f);
}

// One image size and what the defaults become for it. The default width is held within 2 to 32
// although the variable's own range starts at 1: 200 / 2^8.5 is about 0.55 and gives 2, 20000 /
// 2^8.5 is about 55 and gives 32.
struct SizeCase {
    int n;
    double width;
    int widthValue;
    float resolution;
    const char* textureText;
};

TEST_F(VariablesTest, InFocusEdgeWidthDefaultFollowsTheImageSize) {
    const SizeCase cases[] = {
        {200, 2.0, 2, 3.0f, "3"},                   // below the range: 2
        {1024, 2.0 * std::sqrt(2.0), 2, 3.0f, "3"}, // N / 2^8.5
        {20000, 32.0, 32, 46.0f, "46"},             // above the range: 32; 32 * 2^0.5 = 45.25
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.n);
        // These two edits do not depend on the image size. They are made first so that the checks
        // at the end of the loop show setDefaults resetting them along with the width.
        vars.setStored("edgeContrast", 0);
        vars.setStored("focus", 3.0f);
        vars.setDefaults(c.n);
        EXPECT_NEAR(vars.get("inFocusEdgeWidth").storedValue(), c.width, 1e-6);
        EXPECT_EQ(vars.intValue("inFocusEdgeWidth"), c.widthValue);
        EXPECT_EQ(vars.floatValue("#resolution"), c.resolution);
        EXPECT_EQ(vars.get("#texture").text(), c.textureText);
        EXPECT_EQ(vars.intValue("edgeContrast"), 1);
        EXPECT_EQ(vars.floatValue("focus"), 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Derived kinds

struct SmoothingCase {
    float width;
    int filter;
    float stored;
    int value;
    const char* text;
};

// With a factor of at least 1 the value is ceil(width * factor * 2^(filter - 0.5)) - 1, raised to
// 1 if it comes out lower, where width is the truncated integer. A factor below 1 gives 0 and the
// text "Off"; otherwise the text is the value plus one.
TEST_F(VariablesTest, TextureWindowFollowsWidthFilterAndFactor) {
    const SmoothingCase cases[] = {
        {2.83f, 1, 0.95f, 0, "Off"},                            // factor below 1 switches the window off
        {2.0f, 0, 0.9999f, 0, "Off"}, {2.83f, 1, 1.0f, 2, "3"}, // ceil(2 * 2^0.5) - 1
        {2.83f, 2, 1.0f, 5, "6"},                               // ceil(2 * 2^1.5) - 1
        {1.0f, 0, 1.0f, 1, "2"},                                // ceil(2^-0.5) - 1 = 0, raised to 1
        {32.0f, 1, 8.0f, 362, "363"},                           // ceil(256 * 2^0.5 = 362.04) - 1
    };
    for (const SmoothingCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " " << c.filter << " " << c.stored);
        vars.setStored("inFocusEdgeWidth", c.width);
        vars.setStored("textureFilter", static_cast<float>(c.filter));
        vars.setStored("#texture", c.stored);
        EXPECT_EQ(vars.intValue("#texture"), c.value);
        EXPECT_EQ(vars.get("#texture").text(), c.text);
    }
}

struct SpacingCase {
    float width;
    int filter;
    float stored;
    float value;
};

// The spacing is ceil(width * factor * 2^(filter / 2)), at least 2, again with the truncated
// width. The exponent differs from the one for #texture: filter 2 doubles the width here, but
// multiplies it by 2^1.5 there.
TEST_F(VariablesTest, ResolutionSpacingFollowsWidthFilterAndFactor) {
    const SpacingCase cases[] = {
        {2.83f, 1, 1.0f, 3.0f},                     // ceil(2 * 2^0.5)
        {1.0f, 0, 1.0f, 2.0f},                      // ceil(1) raised to 2
        {2.0f, 2, 1.0f, 4.0f},                      // 2 * 2^1
        {2.0f, 0, 1.2f, 3.0f},                      // ceil(2.4)
        {32.0f, 2, 4.0f * std::sqrt(2.0f), 363.0f}, // ceil(64 * 5.657 = 362.04)
    };
    for (const SpacingCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " " << c.filter << " " << c.stored);
        vars.setStored("inFocusEdgeWidth", c.width);
        vars.setStored("textureFilter", static_cast<float>(c.filter));
        vars.setStored("#resolution", c.stored);
        EXPECT_EQ(vars.floatValue("#resolution"), c.value);
    }
}

struct BitsCase {
    const char* name;
    int stored;
    int contrast;
    int value;
};

// The effective count is stored + 1 - edgeContrast, held within 0 to 8. Contrast 1 therefore
// leaves the stored bits as they are, 0 adds one and 2 takes one away; 4 bits at contrast 5 give
// 0.
TEST_F(VariablesTest, ColourBitsFollowEdgeContrastWithinZeroToEight) {
    const BitsCase cases[] = {
        {"#colourBits", 4, 2, 3}, {"#maxBits", 11, 0, 8},                           // 12, clamped
        {"#maxBits", 7, 1, 7},    {"#maxBits", 3, 2, 2},  {"#colourBits", 0, 2, 0}, // -1, clamped
        {"#colourBits", 8, 0, 8},                                                   // 9, clamped
        {"#colourBits", 4, 5, 0}, // a contrast byte without a meaning still counts
    };
    for (const BitsCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.stored << " " << c.contrast);
        vars.setStored(c.name, static_cast<float>(c.stored));
        // The contrast is written after the bits and still counts, so the effective value follows
        // the current contrast and is not fixed when the bits are stored.
        vars.setStored("edgeContrast", static_cast<float>(c.contrast));
        EXPECT_EQ(vars.intValue(c.name), c.value);
        // The two kinds have different ranges, 11 and 8, so #maxBits stored as 11 stands at
        // position 1 even where its value is clamped to 8. The std::string makes the comparison
        // one of characters instead of pointers.
        EXPECT_EQ(vars.scaledOf(c.name),
                  static_cast<float>(c.stored) / (c.name == std::string("#maxBits") ? 11.0f : 8.0f))
            << "the position works on the stored bits";
    }
}

// A derived kind needs its sibling variables to work out a value. Built on its own it has none to
// read, so value() must throw instead of returning a number made from the stored part alone.
// Storing still works without a registry.
TEST(VariableKinds, DerivedKindOutsideARegistryRefusesItsValue) {
    zorvec::VarColourBits bits(0, 8);
    zorvec::VarSmoothing smoothing(0.9f, 8.0f);
    smoothing.setStored(1.0f);
    EXPECT_THROW(bits.value(), std::logic_error);
    EXPECT_THROW(smoothing.value(), std::logic_error);
}

// ---------------------------------------------------------------------------
// Positions and stored values

struct PositionCase {
    const char* name;
    float position;
    double stored;
    float scaled;    // position of the stored value, unclamped
    float published; // after publishValues
};

// Linear kinds store min + p * (max - min), and integer ones then take floor(x + 0.5). Logarithmic
// kinds store min * (max / min)^p, so imageTol at -0.5 becomes 4^-0.5 = 0.5. Positions outside 0
// to 1 are extrapolated, not refused.
TEST_F(VariablesTest, SetScaledStoresFromThePosition) {
    const PositionCase cases[] = {
        // integer linear kinds round to the nearest step
        {"overlap", 0.5f, 2.0, 2.0f / 3.0f, 2.0f / 3.0f},  // floor(1.5 + 0.5)
        {"overlap", 0.49f, 1.0, 1.0f / 3.0f, 1.0f / 3.0f}, // floor(1.47 + 0.5)
        {"overlap", 0.0f, 0.0, 0.0f, 0.0f},
        {"overlap", 1.0f, 3.0, 1.0f, 1.0f},
        {"overlap", 0.84f, 3.0, 1.0f, 1.0f},
        {"overlap", 0.83f, 2.0, 2.0f / 3.0f, 2.0f / 3.0f},
        {"overlap", 2.0f, 6.0, 2.0f, 1.0f},           // no range check; published clamped
        {"overlap", -0.2f, -1.0, -1.0f / 3.0f, 0.0f}, // floor(-0.1)
        {"b-smooth", 0.054f, 5.0, 0.05f, 0.05f},
        {"interpolation", 1.0f, 3.0, 1.0f, 1.0f},
        // float linear kinds
        {"focus", 0.25f, 1.0, 0.25f, 0.25f},
        {"t%", 1.0f, 0.5, 1.0f, 1.0f},
        {"v-smth", 0.5f, 1.0, 0.5f, 0.5f},
        // logarithmic kinds
        {"imageTol", 0.0f, 1.0, 0.0f, 0.0f},
        {"imageTol", 1.0f, 4.0, 1.0f, 1.0f},
        {"imageTol", 0.5f, 2.0, 0.5f, 0.5f},
        {"imageTol", -0.5f, 0.5, -0.5f, 0.0f}, // edge sensitivity 1.5
        {"featureTol", 1.0f, 2.0, 1.0f, 1.0f},
        {"inFocusEdgeWidth", 0.6f, 8.0, 0.6f, 0.6f}, // 32^0.6
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << c.position);
        vars.setScaled(c.name, c.position);
        // Has to be checked before publishValues, which replaces the given position with the one
        // of the stored value: overlap at 0.5 stores 2, and its record then moves from 0.5 to 2/3.
        EXPECT_EQ(vars.publishedPosition(c.name), c.position) << "the record takes the position as given";
        EXPECT_NEAR(vars.get(c.name).storedValue(), c.stored, 1e-5);
        EXPECT_NEAR(vars.scaledOf(c.name), c.scaled, 1e-6);
        vars.publishValues();
        EXPECT_NEAR(vars.publishedPosition(c.name), c.published, 1e-6);
    }
}

TEST_F(VariablesTest, ImageTolAtPositionZeroIsNotAboveOne) {
    vars.setScaled("imageTol", 0.0f);
    vars.publishValues();
    // Compared exactly: position 0 must give 1 itself, without a rounding error that would put the
    // tolerance slightly above it.
    EXPECT_EQ(vars.floatValue("imageTol"), 1.0f);
    EXPECT_EQ(1.0f - vars.publishedPosition("imageTol"), 1.0f) << "published edge sensitivity";
}

TEST_F(VariablesTest, EdgeSensitivityBeyondOneKeepsTheStoredValue) {
    // An edge sensitivity s is passed as position 1 - s, so 1.5 becomes -0.5, below the range.
    vars.setScaled("imageTol", 1.0f - 1.5f);
    EXPECT_NEAR(vars.floatValue("imageTol"), 0.5f, 1e-6);
    EXPECT_NEAR(vars.scaledOf("imageTol"), -0.5f, 1e-6);
    vars.publishValues();
    EXPECT_EQ(vars.publishedPosition("imageTol"), 0.0f);
    // Read again after publishing, to show that the clamping touches the record and does not write
    // back into the stored value.
    EXPECT_NEAR(vars.floatValue("imageTol"), 0.5f, 1e-6);
}

struct StoreCase {
    const char* name;
    float stored;
    // Compared without tolerance. 2.9f is the float widened to double, and INT_MAX fits a double
    // exactly.
    double kept;
    int intValue;
};

// setStored truncates toward zero for integer kinds, so -1.7 becomes -1, while setScaled rounds to
// the nearest step. Logarithmic and float kinds keep the fraction, and intValue drops it on
// reading. 4294967295 has no float of its own and arrives as 4294967296, which intValue limits to
// INT_MAX.
TEST_F(VariablesTest, SetStoredConvertsTheWayEachKindStores) {
    const StoreCase cases[] = {
        {"overlap", 2.9f, 2.0, 2}, // integers truncate
        {"b-smooth", -1.7f, -1.0, -1},
        {"edgeContrast", 2.0f, 2.0, 2},
        {"inFocusEdgeWidth", 2.9f, 2.9f, 2}, // logarithmic kinds keep the float
        {"inFocusEdgeWidth", 13.0f, 13.0, 13},
        {"focus", 1.25f, 1.25, 1},
        {"overlap", 1e10f, INT_MAX, INT_MAX}, // saturates instead of overflowing
        {"inFocusEdgeWidth", 4294967295.0f, 4294967296.0, INT_MAX},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " = " << c.stored);
        vars.setStored(c.name, c.stored);
        EXPECT_EQ(vars.get(c.name).storedValue(), c.kept);
        EXPECT_EQ(vars.intValue(c.name), c.intValue);
    }
}

// ---------------------------------------------------------------------------
// Texts

struct TextCase {
    const char* name;
    float stored;
    const char* text;
};

// Kinds with named choices show "number=meaning" and fall back to the bare number where no name
// exists. Plain floats show up to six significant digits, so 1/3 reads 0.333333.
TEST_F(VariablesTest, TextsShowValueAndMeaning) {
    const TextCase cases[] = {
        {"edgeContrast", 0.0f, "0=low"},
        {"edgeContrast", 2.0f, "2=high"},
        {"edgeContrast", 7.0f, "7"}, // no meaning: the number alone
        {"textureFilter", 2.0f, "2=coarse"},
        {"interpolation", 3.0f, "3=median fast"},
        {"interpolation", 1.0f, "1=range fast"},
        {"BlendMode", 0.0f, "0=octaves"},
        {"BlendMode", 1.0f, "1=membrane"},
        {"fg sampling", 0.0f, "0=global"},
        {"bg sampling", -1.0f, "-1"},
        {"featureTol", 1.5f, "1.5"},
        {"v-smplf", 1.0f / 3.0f, "0.333333"},
        {"focus", 2.0f, "2"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        vars.setStored(c.name, c.stored);
        EXPECT_EQ(vars.get(c.name).text(), c.text);
    }
}

// The first number is the value at the last saveAll, here the one at the end of construction.
// #colourBits is never written: it prints "4, 3" because contrast 2 lowers its effective value
// while 4 stays stored.
TEST_F(VariablesTest, PrintWritesRememberedThenCurrentValue) {
    vars.setStored("edgeContrast", 2.0f);
    vars.setStored("featureTol", 1.5f);
    std::ostringstream contrast, tolerance, bits;
    vars.get("edgeContrast").print(contrast);
    vars.get("featureTol").print(tolerance);
    vars.get("#colourBits").print(bits);
    EXPECT_EQ(contrast.str(), "1, 2");
    EXPECT_EQ(tolerance.str(), "1.05, 1.5");
    EXPECT_EQ(bits.str(), "4, 3");
}

// ---------------------------------------------------------------------------
// Change tracking

struct ChangeCase {
    const char* name;
    float stored;
    // The full set expected, compared for equality, so a variable that reports a change without
    // cause fails the case just as a missing one does.
    std::set<std::string> changed;
};

// A change means that the effective value differs from the remembered one. With textureFilter 2,
// #resolution goes from 3 to 4 and #texture from 2 to 5, so both report it although neither was
// written.
TEST_F(VariablesTest, ChangedFollowsTheEffectiveValueThroughDerivedKinds) {
    const std::vector<ChangeCase> cases = {
        {"textureFilter", 2.0f, {"textureFilter", "#resolution", "#texture"}},
        {"edgeContrast", 2.0f, {"edgeContrast", "#colourBits", "#maxBits"}},
        {"edgeContrast", 0.0f, {"edgeContrast", "#colourBits", "#maxBits"}},
        {"inFocusEdgeWidth", 8.0f, {"inFocusEdgeWidth", "#resolution", "#texture"}},
        {"inFocusEdgeWidth", 2.9f, {}}, // the stored width moves, its value stays 2
        {"t%", 0.2f, {"t%"}},
        {"#texture", 0.95f, {"#texture"}},
        {"#resolution", 1.01f, {}}, // ceil(2.86) is still 3
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " = " << c.stored);
        // Both calls are needed to make cases independent. The previous case left its edit as the
        // baseline, so the defaults alone would themselves count as changes until saveAll
        // remembers them.
        vars.setDefaults(1024);
        vars.saveAll();
        vars.setStored(c.name, c.stored);
        EXPECT_EQ(changedNames(), c.changed);
        vars.saveAll();
        EXPECT_TRUE(changedNames().empty());
    }
}

// publishTexts appends a star to the text of a changed variable. #colourBits does not depend on
// the filter and stays without one.
TEST_F(VariablesTest, TextureFilterChangeMarksDerivedTexts) {
    vars.setStored("textureFilter", 2.0f);
    vars.publishTexts();
    EXPECT_EQ(publishedText("textureFilter"), "2=coarse*");
    EXPECT_EQ(publishedText("#texture"), "6*");
    EXPECT_EQ(publishedText("#resolution"), "4*");
    EXPECT_EQ(publishedText("#colourBits"), "4");
    EXPECT_EQ(publishedText("edgeContrast"), "1=medium");

    // Saving removes the reason for the star but not the new value: after the next publication
    // #texture still reads 6.
    vars.saveAll();
    vars.publishTexts();
    EXPECT_EQ(publishedText("#texture"), "6");
    EXPECT_EQ(publishedText("textureFilter"), "2=coarse");
}

TEST_F(VariablesTest, RecordsKeepTheirNamePointers) {
    std::vector<const char*> names;
    for (int i = 0; i < vars.count(); ++i) names.push_back(vars.records()[i].name);
    vars.publishTexts();
    vars.restoreSaved();
    vars.publishValues();
    vars.publishTexts();
    // EXPECT_EQ on two `const char*` compares addresses, not characters, which is what is wanted
    // here: equal text in another buffer would fail.
    for (int i = 0; i < vars.count(); ++i) EXPECT_EQ(vars.records()[i].name, names[i]);
}

// ---------------------------------------------------------------------------
// Save and restore

TEST_F(VariablesTest, RestoreSavedSwapsBetweenSavedAndCurrentValues) {
    // Construction ends with a save, so these current values are also the remembered ones that the
    // first restore brings back.
    const std::map<std::string, double> saved = storedValues();

    vars.setScaled("imageTol", 0.2f);
    vars.setStored("focus", 2.5f);
    vars.setStored("edgeContrast", 2.0f);
    vars.setStored("inFocusEdgeWidth", 13.0f);
    vars.setStored("#texture", 2.0f);
    const std::map<std::string, double> edited = storedValues();
    // Without a real difference between the snapshots, the swaps below would pass even if
    // restoreSaved did nothing.
    ASSERT_NE(saved, edited);

    // The edited values become the remembered ones in the same step. That is why the changes are
    // reported afterwards, and why a second restore can bring the edits back.
    vars.restoreSaved();
    EXPECT_EQ(storedValues(), saved);
    // Everything is remembered before the restore, so what moved reports it.
    EXPECT_EQ(changedNames(), (std::set<std::string>{"imageTol", "focus", "edgeContrast", "inFocusEdgeWidth",
                                                     "#colourBits", "#maxBits", "#texture", "#resolution"}));
    vars.publishTexts();
    EXPECT_EQ(publishedText("#texture"), "3*");
    EXPECT_EQ(publishedText("edgeContrast"), "1=medium*");

    vars.restoreSaved();
    EXPECT_EQ(storedValues(), edited);
    EXPECT_EQ(vars.intValue("inFocusEdgeWidth"), 13);

    // As after a cancelled analysis: restore, then save.
    vars.restoreSaved();
    // After this save the remembered and the current values agree, so the edits are gone for good
    // and a further restore could not return them.
    vars.saveAll();
    EXPECT_EQ(storedValues(), saved);
    EXPECT_TRUE(changedNames().empty());
    // Restoring leaves the records alone, so the positions must be published before they are
    // compared with the table for size 1024, which also describes a newly built registry.
    vars.publishValues();
    for (int i = 0; i < vars.count(); ++i) {
        SCOPED_TRACE(kDefaults1024[i].name);
        EXPECT_NEAR(vars.records()[i].scaled, kDefaults1024[i].position, 1e-5);
    }
}

TEST_F(VariablesTest, RestoreBringsEveryIntegerEdgeWidthBackExactly) {
    // A round trip through the logarithmic position lands just below some
    // widths (13 becomes 12.999999), which truncation would turn into 12.
    for (int width = 1; width <= 32; ++width) {
        SCOPED_TRACE(width);
        vars.setStored("inFocusEdgeWidth", static_cast<float>(width));
        vars.saveAll();
        // Moves the current width away from the saved one so that the restore has something to
        // undo. For width 20 the two are the same.
        vars.setStored("inFocusEdgeWidth", 20.0f);
        vars.restoreSaved();
        EXPECT_EQ(vars.get("inFocusEdgeWidth").storedValue(), static_cast<double>(width));
        EXPECT_EQ(vars.intValue("inFocusEdgeWidth"), width);
    }
}

// Position -0.5 stores about 0.5, below the range's minimum of 1. Save and restore must carry it
// unclamped and bit for bit; the limit to 0 shows up in the published position alone.
TEST_F(VariablesTest, RestoreKeepsAnImageTolBelowItsRange) {
    vars.setScaled("imageTol", -0.5f);
    const double stored = vars.get("imageTol").storedValue();
    vars.saveAll();
    vars.setScaled("imageTol", 0.51f);
    vars.restoreSaved();
    EXPECT_EQ(vars.get("imageTol").storedValue(), stored);
    vars.publishValues();
    EXPECT_EQ(vars.publishedPosition("imageTol"), 0.0f);
}

// Between a restore and the next publishValues, record and variable disagree: the record still
// says 0.5 while the value is already back at 0.
TEST_F(VariablesTest, RestoreLeavesTheRecordsToTheNextPublication) {
    vars.setScaled("focus", 0.5f);
    vars.restoreSaved();
    EXPECT_EQ(vars.publishedPosition("focus"), 0.5f);
    EXPECT_EQ(vars.floatValue("focus"), 0.0f);
    vars.publishValues();
    EXPECT_EQ(vars.publishedPosition("focus"), 0.0f);
}

// ---------------------------------------------------------------------------
// Unknown names

TEST_F(VariablesTest, UnknownNamesThrowVariableNotFound) {
    // Each entry defers its call, so it runs inside EXPECT_THROW below. Names must match exactly:
    // a different case, an added space and an empty name are refused like a wholly unknown one.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"setScaled", [&] { vars.setScaled("noSuchVariable", 0.5f); }},
        {"setScaled, case differs", [&] { vars.setScaled("ImageTol", 0.5f); }},
        {"get", [&] { vars.get("noSuchVariable"); }},
        {"get const", [&] { std::as_const(vars).get("noSuchVariable"); }},
        {"floatValue", [&] { vars.floatValue("noSuchVariable"); }},
        {"intValue", [&] { vars.intValue("noSuchVariable"); }},
        {"scaledOf", [&] { vars.scaledOf("noSuchVariable"); }},
        {"publishedPosition", [&] { vars.publishedPosition("noSuchVariable"); }},
        {"setStored", [&] { vars.setStored("", 1.0f); }},
        {"changed", [&] { vars.changed("#colour bits"); }},
    };
    // Published before the failing calls and not again after them, so a record that one of those
    // calls had altered would still show it in the loop at the end.
    vars.publishValues();
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_THROW(call(), Variables::VariableNotFound);
    }
    for (int i = 0; i < vars.count(); ++i) {
        SCOPED_TRACE(kDefaults1024[i].name);
        EXPECT_NEAR(vars.records()[i].scaled, kDefaults1024[i].position, 1e-5);
    }
    // The records say nothing about the variables themselves, so this adds that no effective value
    // moved either.
    EXPECT_TRUE(changedNames().empty());
}

} // namespace
