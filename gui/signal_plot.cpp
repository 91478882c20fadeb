/*
 * Turns the trace or message last given into a picture. The setters only store it and ask for a
 * repaint; the paint handler reads the stored state later, so a repaint after a resize needs
 * nothing from the owner. Each setter clears what the other stored, and a message goes before a
 * trace. The paint measures its labels to find the plot's rectangle, then draws from back to
 * front: shade, grid, mean, line, points.
 */
#include "gui/signal_plot.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/intl.h>
#include <wx/settings.h>

#include "core/table/contrast.h"

namespace {

// Room around the plot, in device-independent pixels.
constexpr int PAD_DIP = 6;
constexpr int TICK_DIP = 3;
constexpr double POINT_RADIUS_DIP = 2.5;
constexpr double LINE_WIDTH_DIP = 1.5;
// How much of the text colour the grid and the gaps' shade take: faint
// beside the signal.
constexpr int GRID_SHARE_PERCENT = 20;
constexpr int GAP_SHARE_PERCENT = 10;
constexpr int SECONDS_PER_MINUTE = 60;
// Device-independent pixels in whole pixels, read off at a size where
// rounding does not matter.
constexpr int DIP_SCALE_BASE = 100;

RgbColour to_rgb(const wxColour& colour)
{
    return RgbColour{colour.Red(), colour.Green(), colour.Blue()};
}

wxColour to_colour(const RgbColour& colour)
{
    return wxColour(colour.red, colour.green, colour.blue);
}

// `share` percent of `over` on `under`.
wxColour mix(const wxColour& over, const wxColour& under, int share)
{
    const auto part = [share](unsigned char a, unsigned char b) {
        // Whole-number percent, rounded down: black at 10 percent on white gives (0 * 10 + 255 *
        // 90) / 100 = 229.
        return static_cast<unsigned char>((a * share + b * (100 - share)) / 100);
    };
    return wxColour(part(over.Red(), under.Red()), part(over.Green(), under.Green()),
                    part(over.Blue(), under.Blue()));
}

}  // namespace

SignalPlot::SignalPlot(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, wxT("signal_plot"))
{
    // Every pixel is painted: no erase pass.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &SignalPlot::OnPaint, this);
}

void SignalPlot::SetTrace(const SignalTrace& trace, SteadyClock::time_point now)
{
    trace_ = trace;
    // Stored with the trace and not read in the paint, so a repaint at the same size puts each
    // point where it was.
    now_ = now;
    message_.clear();
    Refresh();
}

void SignalPlot::SetMessage(const wxString& message)
{
    trace_ = SignalTrace{};
    message_ = message;
    Refresh();
}

void SignalPlot::OnPaint(wxPaintEvent&)
{
    ++paints_;
    // Made before any return: on Windows a paint handler that makes no paint DC leaves the area
    // invalid and is called again.
    wxAutoBufferedPaintDC dc(this);
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxColour signal = to_colour(
        readable_on(to_rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)), to_rgb(background), GRAPHIC_CONTRAST));
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    const std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    gc->SetFont(GetFont(), text);
    const wxSize size = GetClientSize();
    double text_w = 0;
    double text_h = 0;

    // The code after this block relies on at least one point: points.back() has no other guard.
    if (!message_.empty() || trace_.points.empty()) {
        const wxString shown = message_.empty() ? wxString(_("No reports in the last minutes")) : message_;
        gc->GetTextExtent(shown, &text_w, &text_h);
        gc->DrawText(shown, (size.x - text_w) / 2, (size.y - text_h) / 2);
        return;
    }

    // The step must be above zero and high above low: the label loops add the step and y_of
    // divides by the difference.
    const SignalScale scale = signal_scale(trace_.min, trace_.max);
    const double pad = FromDIP(PAD_DIP);
    const double tick = FromDIP(TICK_DIP);
    double label_w = 0;
    // Finds the widest label, so that the plot starts to the right of them all; the text height
    // left behind sets the top and bottom margins.
    for (int db = scale.low; db <= scale.high; db += scale.step) {
        double w = 0;
        gc->GetTextExtent(wxString::Format(_("%d dBm"), db), &w, &text_h);
        label_w = std::max(label_w, w);
    }
    // Only the corner of this rectangle is used. Half a text height above the plot keeps the top
    // label, centred on its grid line, inside the window.
    const wxRect2DDouble plot(pad + label_w + tick, pad + text_h / 2, 0, 0);
    const double right = size.x - pad;
    const double bottom = size.y - pad - text_h - tick;
    const double width = right - plot.m_x;
    const double height = bottom - plot.m_y;
    if (width <= 0 || height <= 0)
        return;

    const double span_s = std::chrono::duration<double>(SIGNAL_HISTORY_SPAN).count();
    const auto x_of = [&](SteadyClock::time_point t) {
        // A point older than the span lands on the left edge, one later than now_ on the right; a
        // quarter of the span ago is a quarter of the width from the right.
        const double ago = std::chrono::duration<double>(now_ - t).count();
        return right - width * std::clamp(ago / span_s, 0.0, 1.0);
    };
    // Pixels count downwards: on a scale of -90 to -50 with a height of 200, -60 lies 150 above
    // the bottom.
    const auto y_of = [&](double db) { return bottom - height * (db - scale.low) / (scale.high - scale.low); };

    // The gaps' shade first, under everything else.
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(mix(text, background, GAP_SHARE_PERCENT)));
    // Each entry is the index of the point after a gap, so it must be at least 1 for i - 1 to
    // exist.
    for (const size_t i : trace_.gaps_before) {
        const double from = x_of(trace_.points[i - 1].time);
        gc->DrawRectangle(from, plot.m_y, x_of(trace_.points[i].time) - from, height);
    }
    // A silence still going on.
    if (trace_.overdue) {
        const double from = x_of(trace_.points.back().time);
        gc->DrawRectangle(from, plot.m_y, right - from, height);
    }

    // The dBm grid and labels.
    const wxColour grid = mix(text, background, GRID_SHARE_PERCENT);
    gc->SetPen(wxPen(grid, 1));
    for (int db = scale.low; db <= scale.high; db += scale.step) {
        const double y = y_of(db);
        gc->StrokeLine(plot.m_x, y, right, y);
        const wxString label = wxString::Format(_("%d dBm"), db);
        double w = 0;
        gc->GetTextExtent(label, &w, &text_h);
        gc->DrawText(label, plot.m_x - tick - w, y - text_h / 2);
    }

    // The minutes back from now, as many as have room.
    const int minutes = static_cast<int>(span_s) / SECONDS_PER_MINUTE;
    double last_label_left = size.x;
    for (int minute = 0; minute <= minutes; ++minute) {
        const double x = right - width * minute / minutes;
        gc->StrokeLine(x, bottom, x, bottom + tick);
        const wxString label = minute == 0 ? wxString(_("now")) : wxString::Format(_("-%d min"), minute);
        double w = 0;
        gc->GetTextExtent(label, &w, &text_h);
        const double left = std::clamp(x - w / 2, 0.0, size.x - w);
        if (left + w + pad > last_label_left)
            continue;
        gc->DrawText(label, left, bottom + tick);
        last_label_left = left;
    }

    // The mean, dashed.
    wxPen mean_pen(text, 1, wxPENSTYLE_SHORT_DASH);
    gc->SetPen(mean_pen);
    gc->StrokeLine(plot.m_x, y_of(trace_.mean), right, y_of(trace_.mean));

    // The signal: the line broken at each gap, a point per report.
    wxGraphicsPath line = gc->CreatePath();
    size_t next_gap = 0;
    for (size_t i = 0; i < trace_.points.size(); ++i) {
        const double x = x_of(trace_.points[i].time);
        const double y = y_of(trace_.points[i].rssi);
        // The entries must be in rising order: one index walks them along with the points, and an
        // entry out of order would hide the breaks after it.
        const bool gap = next_gap < trace_.gaps_before.size() && trace_.gaps_before[next_gap] == i;
        if (gap)
            ++next_gap;
        if (i == 0 || gap)
            line.MoveToPoint(x, y);
        else
            line.AddLineToPoint(x, y);
    }
    // FromDIP on whole numbers would lose the halves of 1.5 and 2.5. On a 150 percent display
    // FromDIP(100) is 150, so dip is 1.5 and the radius 3.75 pixels.
    const double dip = FromDIP(DIP_SCALE_BASE) / static_cast<double>(DIP_SCALE_BASE);
    gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(signal, LINE_WIDTH_DIP * dip)));
    gc->StrokePath(line);
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(signal));
    const double r = POINT_RADIUS_DIP * dip;
    for (const SignalPoint& point : trace_.points)
        gc->DrawEllipse(x_of(point.time) - r, y_of(point.rssi) - r, 2 * r, 2 * r);
}
