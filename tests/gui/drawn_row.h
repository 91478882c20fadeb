// A row of a list as the X server shows it, read back pixel by pixel: the
// colours a person sees, whatever the toolkit was asked for.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <map>
#include <vector>

#include <wx/colour.h>
#include <wx/listctrl.h>

#include "core/table/beacon_columns.h"
#include "core/table/contrast.h"

namespace drawn_row {

inline RgbColour Rgb(const wxColour& c)
{
    return RgbColour{c.Red(), c.Green(), c.Blue()};
}

// One row of the list as drawn, read back from the X server: its background
// (the commonest pixel) and its text (the pixel that stands out most).
struct DrawnRow {
    wxColour background;
    wxColour text;
};

// The screen's pixels in `rect` (screen coordinates), row by row, read back
// from the X server (the toolkit's screen context gives a stale copy under
// GTK 3); empty when the server cannot be reached.
inline std::vector<uint32_t> ScreenPixels(const wxRect& rect)
{
    std::vector<uint32_t> pixels;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y,
                              static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes,
                              ZPixmap);
    if (image) {
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x)
                pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

inline DrawnRow GrabRow(const wxListCtrl& list, int row)
{
    DrawnRow drawn;
    wxRect rect;
    if (!list.GetItemRect(row, rect))
        return drawn;
    std::map<unsigned long, int> counts;
    for (const uint32_t pixel : ScreenPixels(wxRect(list.ClientToScreen(rect.GetTopLeft()), rect.GetSize())))
        ++counts[pixel];
    if (counts.empty())
        return drawn;
    const auto colour = [](unsigned long pixel) {
        return wxColour((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    };
    unsigned long commonest = 0;
    int most = -1;
    for (const auto& [pixel, count] : counts)
        if (count > most) {
            most = count;
            commonest = pixel;
        }
    drawn.background = colour(commonest);
    double best = 0;
    for (const auto& [pixel, count] : counts) {
        const double ratio = contrast_ratio(Rgb(colour(pixel)), Rgb(drawn.background));
        // A vertical rule between the columns is no text: it is a line of
        // the row's full height, far commoner than any glyph's colour.
        if (ratio > best && count < rect.height * 3) {
            best = ratio;
            drawn.text = colour(pixel);
        }
    }
    return drawn;
}

}  // namespace drawn_row
