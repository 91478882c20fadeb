// The main window: the live beacon list, the button row, the File and Help
// menus, the status bar and the two timers. It also owns the beacon table.
//
// Threads: everything here runs on the GUI thread except PostBeaconReport
// and PostLinkStatus, which the link's threads call, and the results of
// configure commands, which the link's command thread hands over; each of
// those only copies what it is given into an event and queues it.
//
// Timers run only while they have work: the ageing timer is set for the next
// tick that changes a row, the configuration timer runs while the box is
// ticked, the dongle is connected and an interval beacon is listed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "core/table/beacon_columns.h"
#include "gui/beacon_list_ctrl.h"
#include "gui/configure_channel.h"
#include "gui/dongle_lost_notice.h"
#include "gui/row_tooltip.h"
#include "gui/row_order_hold.h"
#include "gui/beacon_search_bar.h"
#include "core/table/beacon_search.h"
#include "gui/layout_memory.h"
#include "gui/report_files.h"
#include "gui/signal_view.h"
#include "gui/status_fields.h"
#include "core/table/beacon_record.h"
#include "core/table/beacon_table.h"
#include "core/table/config_cycle.h"
#include "core/table/tick_grid.h"
#include "link/link.h"
#include "platform/platform.h"

// Tells the GUI thread that beacon reports wait in the window's report
// queue. It owns nothing that could leak when the window dies with events
// still queued.
class BeaconReportEvent : public wxCommandEvent {
public:
    using Report = std::array<uint8_t, BEACON_REPORT_SIZE>;

    BeaconReportEvent();
    wxEvent* Clone() const override { return new BeaconReportEvent(*this); }
};

wxDECLARE_EVENT(EVT_BEACON_REPORT, BeaconReportEvent);
// The link's status changed; GetInt() is the new link_get_status() value.
wxDECLARE_EVENT(EVT_LINK_STATUS, wxThreadEvent);

// The frame is also the ageing tick's view of the list rows (BeaconRows) and
// the edit dialog's way to the dongle (ConfigureChannel): the dialog's
// command and the cycle's go to the link one at a time, in the window's order.
class PelkarFrame : public wxFrame, public BeaconReportSink, private BeaconRows, private ConfigureChannel {
public:
    // The parent is null for the program's one main window; `id` is ignored,
    // the window always takes wxID_ANY. Starts the dongle link.
    PelkarFrame(wxWindow* parent, wxWindowID id);
    // Stops the link before any member dies (blocks 1 s to about 11 s).
    ~PelkarFrame() override;

    // Reader thread: copies the report into the report queue and queues an
    // event only when the queue was empty, so a burst costs one event.
    void PostBeaconReport(const uint8_t* report) override;
    // Connection thread: queues the new status to the window.
    void PostLinkStatus(unsigned status) override;

    // Identifiers, drawn once per process during static initialisation.
    static const long ID_LISTCTRL1;
    static const long ID_BUTTON1;
    static const long ID_SPLITTERWINDOW1;
    static const long ID_CHECKBOX1;
    static const long ID_PANEL2;
    static const long ID_MENU_QUIT;
    static const long ID_MENU_ABOUT;
    static const long ID_MENU_FIND;
    static const long ID_STATUSBAR1;
    static const long ID_TIMER_CONFIG;
    static const long ID_TIMER_AGE;
    // The list's pop-up menu uses the toolkit's stock identifiers.
    static constexpr long ID_MENU_COPY = wxID_COPY;
    static constexpr long ID_MENU_EDIT = wxID_EDIT;

    static constexpr int CLIENT_WIDTH = 622;
    static constexpr int CLIENT_HEIGHT = 302;
    // The rows' font size where the desktop says none (the benchmark's lists).
    static constexpr int ROW_FONT_POINTS = 10;
    // The generic list's room around an auto-sized column's text.
    static constexpr int COLUMN_TEXT_MARGIN = 10;
    // How far right of a row's left edge a keyboard-opened menu appears.
    static constexpr int KEY_MENU_INDENT = 20;
    // Room for the sort arrow in the sorted column's header.
    static constexpr int SORT_ARROW_ROOM = 16;

    // Row writes counted since the window opened, for tests and the
    // benchmark harness.
    struct RowWrites {
        uint64_t cells = 0;    // cell texts that changed
        uint64_t fonts = 0;    // row font weights that changed
        uint64_t colours = 0;  // row colours that changed
        uint64_t rows = 0;     // row repaints asked for
    };

private:
    // The tests' and the benchmark harness's one way in (tests/gui): it
    // exposes the table, the selected row, the controls and a few entry
    // points, and nothing else may use the members below.
    friend class PelkarFrameProbe;

    // ---- Members, in this order: the destructor takes them down in reverse
    // after link_shutdown. Controls belong to the window tree; the pointers
    // do not own.
    wxCheckBox* keep_config_check = nullptr;
    wxButton* quit_button = nullptr;
    wxTimer config_timer;
    BeaconListCtrl* list_ctrl = nullptr;
    wxTimer age_timer;
    wxStatusBar* status_bar = nullptr;
    wxPanel* panel = nullptr;
    // Holds the list, and under it the signal pane while that is open.
    wxSplitterWindow* splitter = nullptr;
    // Row of the last item-selected event; it follows that beacon when a
    // sort moves it.
    int32_t selected_row = 0;
    BeaconRecord records[MAX_BEACONS];  // the beacon table; row i shows entry i
    uint32_t record_count = 0;
    wxFont row_font;
    wxListItem column_headers[BEACON_COLUMN_COUNT];

    // ---- Reports on their way from the reader thread, oldest first.
    // report_queue_lock is a leaf lock (nothing else is taken while it is
    // held) and guards report_queue only. The reader thread appends; the GUI
    // thread takes the whole queue in OnBeaconReport. Both die with the
    // window, after link_shutdown, when no reader can append any more.
    platform::Lock report_queue_lock;
    std::vector<BeaconReportEvent::Report> report_queue;

    // ---- GUI thread: what the status bar's fields show, laid out together.
    std::unique_ptr<StatusFields> status_fields;
    // ---- GUI thread: the list saved and the reports recorded to files.
    std::unique_ptr<ReportFiles> report_files;
    // The layout kept between runs.
    std::unique_ptr<LayoutMemory> layout_memory;
    // View, Signal history; kept with the layout.
    std::unique_ptr<SignalView> signal_view;

    // ---- GUI thread: figures for tests and the benchmark harness.
    RowWrites row_writes;
    uint64_t reports_applied = 0;  // reports taken from the queue and applied

    // ---- GUI thread: the link as the window knows it.
    unsigned link_status = UINT32_MAX;  // the last status posted; none yet
    bool status_frozen = false;         // the edit dialog is open: the text stays
    // The cycle's and the edit dialog's configure commands, one at the link
    // at a time; what each beacon was told.
    ConfigSender config_sender;
    // The edit dialog's command: told when it is handed to the link, and of
    // the dongle's answer. Empty while the dialog has no command out.
    std::function<void()> operator_sent;
    std::function<void(bool)> operator_done;

    // ---- GUI thread: ageing runs on age_grid, AGE_TICK apart; ticks that change nothing are caught up when a tick that
    // does falls due or a report comes. While paused (tests) nothing ages.
    void SetAgeingPaused(bool paused);

    // ---- What the list's pop-up menu, the ageing timer and the edit command
    // run; tests reach them through the probe.
    // The list's pop-up menu for the current selection, its commands already
    // bound to OnListMenu. Separate from OnListRightClick, which pops it up
    // and waits for it to close.
    std::unique_ptr<wxMenu> BuildListMenu();
    // One tick of the ageing timer.
    void AgeBeacons();
    // Edits the one row the list has selected now; nothing when it has none
    // or several.
    void EditSelectedBeacon();
    // Edits the beacon of `row` when it sends interval reports.
    void EditBeaconAtRow(int32_t row);

    // ---- Handlers of the window itself.
    void OnListItemSelected(wxListEvent& event);
    void OnListRightClick(wxListEvent& event);
    void OnLinkStatus(wxThreadEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnQuitButton(wxCommandEvent& event);

    // ---- Handlers and methods of the beacon table, the configuration cycle
    // and the about box, wired here.
    void OnListItemActivated(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    // What a click on `column`'s header does.
    void ClickColumn(int column);
    // The first sort again: "Nbr", first-click direction, plain headers.
    void ResetSort();
    void OnListMenu(wxCommandEvent& event);
    void OnListKeys(wxKeyEvent& event);
    // The Copy command: the selected rows' text on the clipboard.
    void CopySelectedRows();
    // The pop-up menu under the focused (or first) selected row, as Shift+F10
    // or the Menu key open it; nothing when no row is selected.
    void PopUpListMenuForSelection();
    void OnAgeTimer(wxTimerEvent& event);
    void OnBeaconReport(BeaconReportEvent& event);
    void OnKeepConfigToggled(wxCommandEvent& event);
    void OnConfigTimer(wxTimerEvent& event);
    void OnAbout(wxCommandEvent& event);
    void RandomiseConfigCountdowns();
    // The dongle's answer to the configure command at the link.
    void OnConfigureResult(CommandOutcome outcome);
    // Hands the next waiting configure command to the link when none is there.
    void SendNextConfigCommand();
    // ConfigureChannel, for the edit dialog.
    void Send(const BeaconSettings& settings, std::function<void()> sent,
              std::function<void(bool)> done) override;
    bool Withdraw() override;
    // One tick of the configuration cycle.
    void ConfigTick();
    // The row the list has selected when it is the only one, else -1.
    int32_t SingleSelectedRow() const;

    // ---- The list rows: row i always shows records[i]. A record is passed
    // as a copy. Rows are only ever added at the end: InsertBeaconRow's row
    // is the new last row.
    void InsertBeaconRow(BeaconRecord record, int row);
    void UpdateBeaconRow(BeaconRecord record, int row);
    void RefreshBeaconRows();
    void DeleteBeaconRow(int row);
    void SortBeacons();
    // The stored header of a sortable column (0 .. 6); null for any other.
    wxListItem* ColumnHeaderItem(int column);

    // BeaconRows, for the ageing tick.
    void update_row(const BeaconRecord& record, int row) override;
    void delete_row(int row) override;
    void refresh_rows() override;

    // Every cell of a row and its font weight; true when anything the row
    // shows changed.
    bool WriteBeaconCells(const BeaconRecord& record, int row);
    // The row's colour; true when it changed.
    bool WriteRowColour(const BeaconRecord& record, int row);
    // The colours of fresh, fading and settled rows for the theme: the
    // meanings' hues, each readable on the list's background.
    struct RowPalette {
        wxColour fresh;
        wxColour fading;
        wxColour settled;
        wxColour not_live;  // the theme's grey, with italics
    };
    RowPalette row_palette;
    void ChooseRowColours();
    const wxColour& RowColour(const BeaconRecord& record) const;
    // The row shows no live values: its beacon is lost, or it was listed
    // when the dongle went and has not been heard since.
    bool RowNotLive(const BeaconRecord& record) const;
    // Every row's colour and italics again, after the theme or the dongle changed.
    void RestyleRows();
    // The tooltip of `row`: when its beacon was last heard, and what that means.
    wxString RowTooltipText(long row) const;
    void OnThemeChanged(wxSysColourChangedEvent& event);
    // One report of a batch: applied and sorted; rows are written after the batch.
    // `sort`: false while the rows' order is held.
    void ApplyReport(const BeaconReportEvent::Report& report, bool sort);
    // PopupMenu for the list's menu, the rows' order held while it is open.
    void PopUpListMenu(wxMenu* menu, const wxPoint& at);
    void ShowLinkStatus();
    // Runs the ageing ticks that have fallen due, then sets the timer for
    // the next tick that changes a row.
    void CatchUpAgeing();
    void ScheduleAgeing();
    // Runs the cycle while it has work (box ticked, dongle connected, an
    // interval beacon listed) and stops it otherwise.
    void UpdateConfigTimer();
    // The cycle runs on config_grid, CONFIG_TICK apart;
    // ticks that only count down are caught up before anything changes the
    // table's countdowns, and config_timer is set for the next tick that
    // sends.
    void CatchUpConfigTicks();
    void ScheduleConfigTick();
    // Rows 0 .. count - 1 from records; the selection, the focus and
    // selected_row stay with their beacons wherever the rows move them.
    void ShowRows(uint32_t count);

    // The beacons (by serial number) that the list has selected and focused,
    // read from the records the rows show.
    struct RowSelection {
        std::vector<uint32_t> selected;
        bool has_focus = false;
        uint32_t focus = 0;
    };
    RowSelection SelectionBySerial() const;
    void RestoreSelection(const RowSelection& selection);
    // The row showing the beacon with `serial`, or -1.
    int32_t ShownRowOfSerial(uint32_t serial) const;
    void SetHeaderColour(int column, const wxColour& colour);
    // The toolkit's arrow on the sorted column's header, in the sort's
    // direction (the header colours alone can hardly be told apart).
    void ShowSortArrow();

    void BuildControls();
    void BuildMenus();
    void BuildStatusBar();
    void ConnectHandlers();
    void InsertColumns();
    // Opens the window wide enough for every column at the widest its rows
    // can need (within the screen), the specified client size its minimum.
    void FitWindowToColumns();

    // GUI thread: entry i is the record list row i was last written from, so
    // that a rewrite skips the rows whose record looks the same.
    std::vector<BeaconRecord> row_records;
    std::vector<BeaconReportEvent::Report> report_batch;  // GUI thread
    // The beacon of selected_row, which selected_row follows.
    bool has_selected_serial = false;
    uint32_t selected_serial = 0;
    // Set while the window itself moves the selection: those changes are no
    // user's choice of row.
    bool moving_selection = false;
    TickGrid age_grid{AGE_TICK};  // GUI thread
    bool ageing_paused = false;
    TickGrid config_grid{CONFIG_TICK};  // GUI thread
    bool config_running = false;  // the configuration cycle runs (its ticks count)
    // Holds the rows' order while the user aims at a row; made with the
    // list, dies before it.
    std::unique_ptr<RowOrderHold> row_order_hold;
    // Edit, Find: beacons that do not match the search in force give their
    // rows to those that do. The search bar belongs to the window tree.
    BeaconSearchBar* search_bar = nullptr;
    std::wstring search_text;  // in force; empty: none
    // The notice above the list while the dongle is gone; its bar belongs
    // to the window tree.
    std::unique_ptr<DongleLostNotice> dongle_notice;
    // Each row's tooltip; made with the list, dies before it.
    std::unique_ptr<RowTooltip> row_tooltip;
    // Heard beacons without a row, counted in the status bar.
    UnlistedBeacons unlisted;
    void OnFind(wxCommandEvent& event);
    void ApplySearch(const wxString& query);
    // "N listed, M more heard" in a status bar field of its own while a
    // heard beacon has no row.
    void ShowListedCount();

    wxDECLARE_EVENT_TABLE();
};
