#ifndef ZVDEV_ARGS_H
#define ZVDEV_ARGS_H

// Small helpers shared by the subcommands: number arguments and timing.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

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

/** Parses PHOTO [--threads N] and, when `edges` is given, [--edges OUT]: N in
 *  [1, maxThreads]. False when the photograph is missing or anything else is off. */
inline bool parsePhotoArguments(int argc, char** argv, long maxThreads, std::string& input, int& threads,
                                std::string* edges = nullptr) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], 1, maxThreads, threads)) return false;
        } else if (edges && std::strcmp(argv[i], "--edges") == 0 && i + 1 < argc) {
            *edges = argv[++i];
        } else if (input.empty() && argv[i][0] != '-') {
            input = argv[i];
        } else {
            return false;
        }
    }
    return !input.empty();
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace zvdev

#endif
