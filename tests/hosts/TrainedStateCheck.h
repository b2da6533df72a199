#pragma once

// What the host tests read of velorin_trained_state's output (the trained
// state, the pickup stretch and the trained processor's output for it), and
// how they judge a hosted instance's output against it. Plain C++: the LV2
// host test does not link the framework.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trainedstate
{
inline std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline std::vector<float> readFloats (const std::string& path)
{
    const auto bytes = readText (path);
    std::vector<float> x (bytes.size() / sizeof (float));
    std::memcpy (x.data(), bytes.data(), x.size() * sizeof (float));
    return x;
}

struct Comparison
{
    bool finite = true;
    double fromReference = 0.0;   // largest difference from the trained processor's output
    double fromInput = 0.0;       // largest difference from the input: the match is in effect
};

inline Comparison compare (const std::vector<float>& out, const std::vector<float>& input, const std::vector<float>& reference)
{
    Comparison c;
    const auto n = std::min ({ out.size(), input.size(), reference.size() });

    for (size_t i = 0; i < n; ++i)
    {
        c.finite = c.finite && std::isfinite (out[i]);
        c.fromReference = std::max (c.fromReference, (double) std::abs (out[i] - reference[i]));
        c.fromInput = std::max (c.fromInput, (double) std::abs (out[i] - input[i]));
    }

    return c;
}
} // namespace trainedstate
