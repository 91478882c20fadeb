// The tests' one way into the main window's private state. The window's
// members are private; the window names this class its friend and nothing
// else. What is here is what the window and fault tests, the soak driver
// and the end-to-end benchmark look at or drive directly: the controls, the
// beacon table and the selected row, the figures the window keeps, the
// report queue, and a few entry points whose real trigger (a timer tick, a
// pop-up menu that blocks until closed) a test cannot drive step by step.
// Tests that can drive the window through real clicks and keys should do so.
//
// GUI thread only, like the window. A probe is a reference to its window:
// make one where it is used (`probe(frame).record_count()`), never keep one
// past the window's life.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "gui/main_frame.h"

class PelkarFrameProbe {
public:
    explicit PelkarFrameProbe(PelkarFrame& frame) : frame_(frame) {}

    // ---- The controls, to look at and to aim real input at.
    BeaconListCtrl* list() const { return frame_.list_ctrl; }
    wxCheckBox* keep_config_check() const { return frame_.keep_config_check; }
    wxButton* quit_button() const { return frame_.quit_button; }
    wxStatusBar* status_bar() const { return frame_.status_bar; }
    wxPanel* panel() const { return frame_.panel; }
    wxSplitterWindow* splitter() const { return frame_.splitter; }
    BeaconSearchBar* search_bar() const { return frame_.search_bar; }
    // View, Signal history: the pane, its history and its place in the splitter.
    SignalView& signal_view() const { return *frame_.signal_view; }
    // The stored column headers, the sort's colours on them.
    std::span<const wxListItem, BEACON_COLUMN_COUNT> column_headers() const { return frame_.column_headers; }
    const wxFont& row_font() const { return frame_.row_font; }
    // The row colours chosen for the theme: fresh, fading, settled.
    std::array<wxColour, 3> row_palette() const
    {
        return {frame_.row_palette.fresh, frame_.row_palette.fading, frame_.row_palette.settled};
    }
    // The colour of rows that show no live values (a lost beacon, or
    // values from before the dongle went).
    const wxColour& not_live_colour() const { return frame_.row_palette.not_live; }
    // The notice above the list while the dongle is gone.
    const DongleLostNotice& dongle_notice() const { return *frame_.dongle_notice; }
    wxTimer& config_timer() const { return frame_.config_timer; }
    wxTimer& age_timer() const { return frame_.age_timer; }

    // ---- The beacon table: all MAX_BEACONS entries, the first
    // record_count() valid; row i shows entry i. Writable so that a test can
    // set up a countdown or a state a person cannot reach quickly.
    std::span<BeaconRecord, MAX_BEACONS> records() const { return frame_.records; }
    uint32_t record_count() const { return frame_.record_count; }
    int32_t selected_row() const { return frame_.selected_row; }
    void set_selected_row(int32_t row) const { frame_.selected_row = row; }

    // ---- The link and the configuration cycle as the window knows them.
    bool status_frozen() const { return frame_.status_frozen; }
    const ConfigSender& config_sender() const { return frame_.config_sender; }
    bool config_cycle_running() const { return frame_.config_running; }

    // ---- Figures the window keeps for tests and the benchmark.
    PelkarFrame::RowWrites row_writes() const { return frame_.row_writes; }
    uint64_t reports_applied() const { return frame_.reports_applied; }
    // A copy of the reports queued for the GUI thread, taken under the
    // queue's lock.
    std::vector<BeaconReportEvent::Report> queued_reports() const
    {
        std::lock_guard<platform::Lock> guard(frame_.report_queue_lock);
        return frame_.report_queue;
    }

    // ---- Entry points.
    // While paused (true) nothing ages.
    void set_ageing_paused(bool paused) const { frame_.SetAgeingPaused(paused); }
    // One tick of the ageing timer.
    void age_beacons() const { frame_.AgeBeacons(); }
    // The list's pop-up menu for the current selection, its commands bound.
    std::unique_ptr<wxMenu> build_list_menu() const { return frame_.BuildListMenu(); }
    // Opens the edit dialog for `row` when its beacon sends interval reports.
    void edit_beacon_at_row(int32_t row) const { frame_.EditBeaconAtRow(row); }

private:
    PelkarFrame& frame_;
};

inline PelkarFrameProbe probe(PelkarFrame* frame)
{
    return PelkarFrameProbe(*frame);
}
