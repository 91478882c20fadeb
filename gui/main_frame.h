// The main window: the live beacon list, the button row, the File and Help
// menus, the status bar and the three timers. It also owns the beacon table.
//
// Threads: everything here runs on the GUI thread except PostBeaconReport,
// which the link's reader thread calls; it only copies the report into an
// event and queues it to the window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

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

#include "gui/beacon_table.h"
#include "link/beacon.h"
#include "link/link.h"

// One beacon report on its way from the reader thread to the GUI thread. The
// bytes travel by value, so an event the window never handles (it may die
// with events still queued) owns nothing that could leak.
class BeaconReportEvent : public wxCommandEvent {
public:
    using Report = std::array<uint8_t, BEACON_REPORT_SIZE>;

    // `report` points to BEACON_REPORT_SIZE bytes, or is null for zeros.
    explicit BeaconReportEvent(const uint8_t* report = nullptr);

    const Report& report() const { return report_; }
    wxEvent* Clone() const override { return new BeaconReportEvent(*this); }

private:
    Report report_{};
};

wxDECLARE_EVENT(EVT_BEACON_REPORT, BeaconReportEvent);

// The frame is also the ageing tick's view of the list rows (BeaconRows).
class PelkarFrame : public wxFrame, public BeaconReportSink, private BeaconRows {
public:
    // The parent is null for the program's one main window; `id` is ignored,
    // the window always takes wxID_ANY. Starts the dongle link.
    PelkarFrame(wxWindow* parent, wxWindowID id);
    // Stops the link before any member dies (blocks 1 s to about 11 s).
    ~PelkarFrame() override;

    // Reader thread: copies the report and queues it to this window.
    void PostBeaconReport(const uint8_t* report) override;

    // Identifiers, drawn once per process during static initialisation.
    static const long ID_LISTCTRL1;
    static const long ID_BUTTON1;
    static const long ID_SPLITTERWINDOW1;
    static const long ID_CHECKBOX1;
    static const long ID_PANEL2;
    static const long ID_MENU_QUIT;
    static const long ID_MENU_ABOUT;
    static const long ID_STATUSBAR1;
    static const long ID_TIMER_CONFIG;
    static const long ID_TIMER_AGE;
    static const long ID_TIMER_STATUS;
    // The list's pop-up menu uses the toolkit's stock identifiers.
    static constexpr long ID_MENU_COPY = wxID_COPY;
    static constexpr long ID_MENU_EDIT = wxID_EDIT;

    static constexpr int CLIENT_WIDTH = 622;
    static constexpr int CLIENT_HEIGHT = 302;
    static constexpr int CONFIG_TIMER_MS = 1000;
    static constexpr int AGE_TIMER_MS = 100;
    static constexpr int AGE_TIMER_FIRST_MS = 1000;  // superseded at once by AGE_TIMER_MS
    static constexpr int STATUS_TIMER_MS = 250;
    static constexpr int COLUMN_COUNT = 8;
    static constexpr int ROW_FONT_POINTS = 10;

    // ---- Members, in this order: the destructor takes them down in reverse
    // after link_shutdown. Controls belong to the window tree; the pointers
    // do not own.
    wxCheckBox* keep_config_check = nullptr;
    wxButton* quit_button = nullptr;
    wxTimer config_timer;
    wxListCtrl* list_ctrl = nullptr;
    wxTimer age_timer;
    wxStatusBar* status_bar = nullptr;
    wxPanel* panel = nullptr;
    wxSplitterWindow* splitter = nullptr;
    wxTimer status_timer;
    int32_t selected_row = 0;          // row of the last item-selected event
    BeaconRecord records[MAX_BEACONS];  // the beacon table; row i shows entry i
    uint32_t record_count = 0;
    wxFont row_font;
    wxListItem column_headers[COLUMN_COUNT];

    // ---- Handlers of the window itself.
    void OnListItemSelected(wxListEvent& event);
    void OnListRightClick(wxListEvent& event);
    void OnStatusTimer(wxTimerEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnQuitButton(wxCommandEvent& event);

    // ---- Handlers and methods of the beacon table, the configuration cycle
    // and the about box, wired here.
    void OnListItemActivated(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnListMenu(wxCommandEvent& event);
    void OnAgeTimer(wxTimerEvent& event);
    void OnBeaconReport(BeaconReportEvent& event);
    void OnKeepConfigToggled(wxCommandEvent& event);
    void OnConfigTimer(wxTimerEvent& event);
    void OnAbout(wxCommandEvent& event);
    void RandomiseConfigCountdowns();
    void EditSelectedBeacon();

    // ---- The list rows: row i always shows records[i]. A record is passed
    // as a copy.
    void InsertBeaconRow(BeaconRecord record, int row);
    void UpdateBeaconRow(BeaconRecord record, int row);
    void RefreshBeaconRows();
    void ColourBeaconRow(BeaconRecord record, int row);
    void DeleteBeaconRow(int row);
    void RenumberBeacons(uint32_t n);
    void AgeBeacons();
    void SortBeacons();
    // The stored header of a sortable column (0 .. 6); null for any other.
    wxListItem* ColumnHeaderItem(int column);
    // The Copy command's text of one row (no line end).
    wxString BeaconRowText(BeaconRecord record, int row) const;

    // The list's pop-up menu for the current selection, its commands already
    // bound to OnListMenu. Separate from OnListRightClick, which pops it up
    // and waits for it to close.
    std::unique_ptr<wxMenu> BuildListMenu();

private:
    // BeaconRows, for the ageing tick.
    void update_row(const BeaconRecord& record, int row) override;
    void delete_row(int row) override;
    void refresh_rows() override;

    // Columns `first` .. 7 of a row, with the row font set after column 2.
    void WriteBeaconCells(const BeaconRecord& record, int row, int first);
    void SetHeaderColour(int column, const wxColour& colour);

    void BuildControls();
    void BuildMenus();
    void BuildStatusBar();
    void ConnectHandlers();
    void InsertColumns();

    wxDECLARE_EVENT_TABLE();
};
