/*
 * Turns 8-bit colours into relative luminances, compares two of them as a contrast ratio, and
 * moves a colour toward black or white until that ratio is high enough. No state is kept between
 * calls.
 */
#include "core/table/contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(uint8_t channel)
{
    const double c = channel / 255.0;
    // Channels 0 to 10 take the straight part (10 / 255 = 0.0392); 11 is the first on the power
    // curve.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(RgbColour c)
{
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

uint8_t mix(uint8_t from, uint8_t to, double t)
{
    return static_cast<uint8_t>(std::lround(from + (to - from) * t));
}

}  // namespace

double contrast_ratio(RgbColour a, RgbColour b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 also keeps the divisor above zero for black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

RgbColour readable_on(RgbColour wanted, RgbColour background, double min_ratio)
{
    if (contrast_ratio(wanted, background) >= min_ratio)
        return wanted;
    constexpr RgbColour BLACK{0, 0, 0};
    constexpr RgbColour WHITE{255, 255, 255};
    const RgbColour toward =
        contrast_ratio(WHITE, background) > contrast_ratio(BLACK, background) ? WHITE : BLACK;
    // In steps of 1/64 of the way: the first that is enough keeps the most
    // of the wanted hue.
    constexpr int STEPS = 64;
    for (int step = 1; step <= STEPS; ++step) {
        const double t = static_cast<double>(step) / STEPS;
        const RgbColour mixed{mix(wanted.red, toward.red, t), mix(wanted.green, toward.green, t),
                              mix(wanted.blue, toward.blue, t)};
        if (contrast_ratio(mixed, background) >= min_ratio)
            return mixed;
    }
    // Reached only when pure black or white, tried at t = 1, falls short too.
    return toward;
}
