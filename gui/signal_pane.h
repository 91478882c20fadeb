// The signal history pane: a title strip (which beacon, its min/mean/max,
// when it was last heard, its interval, reports missed) over the plot of
// its RSSI for the last minutes (SignalPlot).
//
// Redraws are rationed whatever the report rate: new data for the shown
// beacon redraws at once when the last redraw is LEAST_REDRAW_GAP old, and
// otherwise arms a one-shot timer for when it is. The title gives the clock
// time the beacon was last heard, so it needs no redraw while the beacon
// reports on time, and the plot moves on with each report. A second
// one-shot timer is set for the moment the shown beacon becomes overdue;
// from then on, while it stays silent, it redraws once a second, so the
// silence shows as it grows. No timer runs while the pane is inactive
// (closed) or shows no beacon, and none fires while the beacon reports on
// time: the pane adds no wakeup of its own to a quiet window.
//
// GUI thread only; a child of the window's splitter, it dies with it. Its
// timers are its members and stop with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <wx/panel.h>
#include <wx/timer.h>

#include "core/table/signal_history.h"
#include "gui/signal_plot.h"
#include "gui/signal_title.h"

// The beacon the pane is to show, as the list shows it.
struct SignalBeacon {
    uint32_t serial = 0;
    wxString name;         // empty: the beacon has none
    wxString serial_text;  // as in the list's column
};

class SignalPane : public wxPanel {
public:
    // At most four redraws a second for new data.
    static constexpr std::chrono::milliseconds LEAST_REDRAW_GAP{250};

    // `selected`: the beacon to show now, if any. `title_double_clicked`:
    // the owner collapses or expands the pane.
    SignalPane(wxWindow* parent, const SignalHistory& history, std::function<std::optional<SignalBeacon>()> selected,
               std::function<void()> title_double_clicked);

    // Active: the pane is in the window and draws; inactive: it rests.
    void SetActive(bool active);
    // The selection may have changed: draws for it now.
    void SelectionChanged();
    // A report of `serial` went into the history.
    void Heard(uint32_t serial);
    void SetExpanded(bool expanded) { title->SetExpanded(expanded); }
    // The pane's height when collapsed to its title strip.
    int CollapsedHeight() const;

    // Whether either one-shot timer is set: none may be while nothing is
    // shown or nothing changes.
    bool TimerSet() const { return redraw_timer_.IsRunning() || tick_timer_.IsRunning(); }

    SignalTitle* title = nullptr;
    SignalPlot* plot = nullptr;

private:
    void Redraw();
    // Sets the tick for when the shown beacon becomes overdue, or while it
    // is, for the next whole second of its silence.
    void ArmTick(const SignalTrace& trace, SteadyClock::time_point now);

    const SignalHistory& history_;
    std::function<std::optional<SignalBeacon>()> selected_;
    bool active_ = false;
    std::optional<uint32_t> shown_;  // the serial drawn last
    SteadyClock::time_point last_redraw_{};
    wxTimer redraw_timer_;  // one-shot: rationed new data
    wxTimer tick_timer_;    // one-shot: overdue, or the next second of an overdue beacon's silence
};
