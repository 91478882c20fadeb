// The plot of one beacon's RSSI over the last minutes: a point per report,
// the line between them broken (and the stretch shaded) where reports were
// missed, a dashed line at the mean, a few dBm labels and the minutes on
// the time axis. Drawn with the toolkit's graphics context in the theme's
// colours (window background and text, the highlight for the signal), so it
// reads on a light and a dark theme alike.
//
// It draws what it was last given and nothing else: when to draw is its
// owner's business (SignalPane), so a paint costs no look at the history.
//
// GUI thread only; a child window, it dies with its parent.
#pragma once

#include <cstdint>

#include <wx/window.h>

#include "core/table/signal_history.h"

class SignalPlot : public wxWindow {
public:
    explicit SignalPlot(wxWindow* parent);

    // The trace to draw, ending at `now`; a repaint is asked for.
    void SetTrace(const SignalTrace& trace, SteadyClock::time_point now);
    // Nothing to draw but `message` in the middle (no beacon selected).
    void SetMessage(const wxString& message);

    // Paints so far, for tests and the benchmark harness.
    uint64_t Paints() const { return paints_; }
    // The message shown instead of a trace; empty while a trace is shown.
    const wxString& Message() const { return message_; }

private:
    void OnPaint(wxPaintEvent& event);

    SignalTrace trace_;
    SteadyClock::time_point now_{};
    wxString message_;
    uint64_t paints_ = 0;
};
