// Text colours that stay readable on any background: the contrast ratio of
// two colours as WCAG 2 defines it, and a colour of the wanted hue moved
// toward black or white until it reaches a ratio on a given background.
//
// Plain arithmetic; any thread.
#pragma once

#include "core/table/beacon_columns.h"

// WCAG AA for normal text.
inline constexpr double READABLE_CONTRAST = 4.5;
// WCAG AA for lines and marks that carry meaning (a plotted signal).
inline constexpr double GRAPHIC_CONTRAST = 3.0;

// (L1 + 0.05) / (L2 + 0.05) of the relative luminances, the lighter first:
// 1 for equal colours, 21 for black on white.
double contrast_ratio(RgbColour a, RgbColour b);

// `wanted` when it reaches `min_ratio` on `background`; otherwise `wanted`
// mixed toward black or white, whichever the background sets off better,
// just far enough to reach it (on backgrounds where even black or white
// does not, the better of those two).
RgbColour readable_on(RgbColour wanted, RgbColour background, double min_ratio = READABLE_CONTRAST);
