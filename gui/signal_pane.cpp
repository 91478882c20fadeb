/*
 * Turns one beacon's stored trace into the strip's texts and the plot's picture, and decides when
 * that happens. Activation, a changed selection, a new report and both timers lead to Redraw,
 * which asks the owner for the beacon, reads its trace, hands it to both children and sets the
 * next tick. Later reports are matched against the serial remembered there. Nothing is drawn until
 * the pane is made active.
 */
#include "gui/signal_pane.h"

#include <cmath>
#include <utility>
#include <vector>

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/sizer.h>

namespace {

// A tick a little after the second has passed, never a little before.
constexpr std::chrono::milliseconds TICK_SLACK{5};

// "BEACON01 (serial 00001234)", or the serial alone for a beacon without a name.
wxString beacon_words(const SignalBeacon& beacon)
{
    if (beacon.name.empty())
        return wxString::Format(_("serial %s"), beacon.serial_text);
    return wxString::Format(_("%s (serial %s)"), beacon.name, beacon.serial_text);
}

// The title, then shorter ones with the same figures for a narrower pane:
// the strip shows the longest that fits, so the figures at its end (the
// reports missed) never give way to the words before them.
std::vector<wxString> title_texts(const SignalBeacon& beacon, const SignalTrace& trace, SteadyClock::time_point now)
{
    const int span_minutes = static_cast<int>(std::chrono::minutes(SIGNAL_HISTORY_SPAN).count());
    if (trace.points.empty())
        return {wxString::Format(_("Signal of %s: not heard in the last %d minutes"), beacon_words(beacon),
                                 span_minutes)};
    // The clock time of the last report: it stays true without a redraw.
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(now - trace.points.back().time);
    // Points carry steady-clock times, which have no time of day, so the report's age is taken off
    // the wall clock: heard 3 s ago at 12:00:10 gives 12:00:07.
    const wxString heard = (wxDateTime::UNow() - wxTimeSpan::Milliseconds(ago.count())).FormatISOTime();
    wxString full = wxString::Format(_("Signal of %s: min %d, mean %.0f, max %d dBm; last heard at %s"),
                                     beacon_words(beacon), trace.min, trace.mean, trace.max, heard);
    // The name alone (or the serial number of a beacon without one).
    wxString shorter = wxString::Format(_("%s: min %d, mean %.0f, max %d dBm; %s"),
                                        beacon.name.empty() ? beacon.serial_text : beacon.name, trace.min,
                                        trace.mean, trace.max, heard);
    // The figures alone.
    wxString shortest =
        wxString::Format(_("min %d, mean %.0f, max %d dBm; %s"), trace.min, trace.mean, trace.max, heard);
    // An estimated 10.2 s reads ", about every 10 s" in the two longer titles but just ", 10 s" in
    // the shortest. An interval of zero or less adds nothing.
    if (trace.interval_s > 0) {
        const wxString every = wxString::Format(
            trace.interval_estimated ? _(", about every %.0f s") : _(", every %.0f s"), trace.interval_s);
        full += every;
        shorter += every;
        shortest += wxString::Format(_(", %.0f s"), trace.interval_s);
    }
    if (trace.missed > 0) {
        full += wxString::Format(wxPLURAL("; %zu report missed", "; %zu reports missed", trace.missed),
                                 trace.missed);
        const wxString missed =
            wxString::Format(wxPLURAL("; %zu missed", "; %zu missed", trace.missed), trace.missed);
        shorter += missed;
        shortest += missed;
    }
    return {full, shorter, shortest};
}

}  // namespace

SignalPane::SignalPane(wxWindow* parent, const SignalHistory& history,
                       std::function<std::optional<SignalBeacon>()> selected,
                       std::function<void()> title_double_clicked)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("signal_pane")),
      history_(history), selected_(std::move(selected))
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    title = new SignalTitle(this, std::move(title_double_clicked));
    title->SetText(_("Signal history"));
    sizer->Add(title, 0, wxEXPAND);
    plot = new SignalPlot(this);
    sizer->Add(plot, 1, wxEXPAND);
    SetSizer(sizer);
    redraw_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Redraw(); });
    tick_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Redraw(); });
}

// Leaves out the sash, which SignalView adds when it turns this into a splitter position.
int SignalPane::CollapsedHeight() const
{
    return title->GetBestSize().y;
}

void SignalPane::SetActive(bool active)
{
    active_ = active;
    if (active) {
        Redraw();
        return;
    }
    // The timer handlers redraw without looking at active_, so both must be stopped here.
    redraw_timer_.Stop();
    tick_timer_.Stop();
    shown_.reset();
}

void SignalPane::SelectionChanged()
{
    if (!active_)
        return;
    // The redraw below also covers reports that were waiting for this timer.
    redraw_timer_.Stop();
    Redraw();
}

// The report must be in the history already, since this may redraw at once. An empty shown_
// differs from every serial, so nothing happens with no beacon shown. While the timer runs, its
// pending redraw will pick up further reports.
void SignalPane::Heard(uint32_t serial)
{
    if (!active_ || shown_ != serial || redraw_timer_.IsRunning())
        return;
    const SteadyClock::time_point now = SteadyClock::now();
    const auto since = now - last_redraw_;
    if (since >= LEAST_REDRAW_GAP) {
        Redraw();
        return;
    }
    // Last redraw 100 ms ago: the timer is set for 150 ms. Rounding up keeps the gap whole and the
    // wait at least 1 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(LEAST_REDRAW_GAP - since);
    redraw_timer_.StartOnce(static_cast<int>(wait.count()));
}

void SignalPane::Redraw()
{
    const SteadyClock::time_point now = SteadyClock::now();
    last_redraw_ = now;
    const std::optional<SignalBeacon> beacon = selected_();
    if (!beacon) {
        shown_.reset();
        tick_timer_.Stop();
        title->SetText(_("Signal history"));
        plot->SetMessage(_("Select a beacon to see its signal"));
        return;
    }
    shown_ = beacon->serial;
    const SignalTrace trace = history_.trace(beacon->serial, now);
    title->SetTexts(title_texts(*beacon, trace, now));
    plot->SetTrace(trace, now);
    ArmTick(trace, now);
}

// Each redraw sets the tick afresh, so the redraw for a new report pushes it back.
void SignalPane::ArmTick(const SignalTrace& trace, SteadyClock::time_point now)
{
    // No interval known: no moment at which the beacon is overdue.
    if (trace.points.empty() || trace.interval_s <= 0) {
        tick_timer_.Stop();
        return;
    }
    const SteadyClock::time_point last_heard = trace.points.back().time;
    SteadyClock::time_point next;
    if (!trace.overdue) {
        next = last_heard + std::chrono::duration_cast<SteadyClock::duration>(
                                std::chrono::duration<double>(SIGNAL_GAP_INTERVALS * trace.interval_s));
    } else {
        // Silent for 12.4 s: the floor is 12, so the tick falls 13 s after the last report, 605 ms
        // from now with the slack. Counting from the last report, not from now, keeps late ticks
        // from adding up.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(now - last_heard);
        next = last_heard + seconds + std::chrono::seconds(1);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next + TICK_SLACK - now);
    // A moment already past gives a wait of zero or less, which becomes 1 ms.
    tick_timer_.StartOnce(static_cast<int>(std::max<int64_t>(1, wait.count())));
}
