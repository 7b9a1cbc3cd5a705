#ifndef ZVDEV_ARGS_H
#define ZVDEV_ARGS_H

// Small helpers shared by the subcommands: number arguments and timing.

#include <chrono>
#include <cstdlib>

namespace zvdev {

/** A whole number in [low, high]; false when the text is anything else. */
inline bool parseInt(const char* text, long low, long high, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

/** A number in [low, high]; false when the text is anything else (NaN included). */
inline bool parseFloat(const char* text, float low, float high, float& out) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || !(value >= low && value <= high)) return false;
    out = value;
    return true;
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace zvdev

#endif
