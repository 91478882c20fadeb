#include "gui/main_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <wx/accel.h>
#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/evtloop.h>
#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "core/table/about_text.h"
#include "core/table/beacon_columns.h"
#include "core/table/beacon_silence.h"
#include "core/table/beacon_sort.h"
#include "core/table/config_cycle.h"
#include "core/table/contrast.h"
#include "core/table/tick_grid.h"
#include "gui/edit_dialog.h"
#include "gui/last_heard_text.h"
#include "core/table/row_text.h"
#include "platform/platform.h"

#include "gui/app_icon.xpm"
#include "gui/app_icon_svg.h"

wxDEFINE_EVENT(EVT_BEACON_REPORT, BeaconReportEvent);
wxDEFINE_EVENT(EVT_LINK_STATUS, wxThreadEvent);

BeaconReportEvent::BeaconReportEvent() : wxCommandEvent(EVT_BEACON_REPORT, wxID_ANY) {}

const long PelkarFrame::ID_LISTCTRL1 = wxNewId();
const long PelkarFrame::ID_BUTTON1 = wxNewId();
const long PelkarFrame::ID_SPLITTERWINDOW1 = wxNewId();
const long PelkarFrame::ID_CHECKBOX1 = wxNewId();
const long PelkarFrame::ID_PANEL2 = wxNewId();
const long PelkarFrame::ID_MENU_QUIT = wxNewId();
const long PelkarFrame::ID_MENU_ABOUT = wxNewId();
const long PelkarFrame::ID_MENU_FIND = wxNewId();
const long PelkarFrame::ID_STATUSBAR1 = wxNewId();
const long PelkarFrame::ID_TIMER_CONFIG = wxNewId();
const long PelkarFrame::ID_TIMER_AGE = wxNewId();

namespace {

// The status texts, in the user's language. Each says what keeps the link
// from the dongle and what the user can do about it; the permission text
// points to the manual page that every install has.
const char* const STATUS_CONNECTED_TEXT = wxTRANSLATE("Connected to rf-dongle");
const char* const STATUS_NOT_CONNECTED_TEXT = wxTRANSLATE("Not connected");
const char* const STATUS_NO_DONGLE_TEXT = wxTRANSLATE("Not connected - plug in the rf-dongle");
const char* const STATUS_NO_PERMISSION_TEXT =
    wxTRANSLATE("Not connected - no permission to open the rf-dongle: install the udev rule "
                "69-morv-dongle.rules (see \"man morv\")");
const char* const STATUS_OPEN_FAILED_TEXT = wxTRANSLATE("Not connected - the rf-dongle cannot be opened");
// %s: the device node (/dev/hidrawN); the system's reason follows.
const char* const STATUS_NO_DEVICE_NODE_TEXT =
    wxTRANSLATE("Not connected - the rf-dongle is listed, but its device node %s cannot be opened");
const char* const STATUS_SILENT_TEXT =
    wxTRANSLATE("Not connected - the rf-dongle is silent: its reads do not come back. Waiting for them, or for "
                "the dongle to be unplugged");

wxString StatusText(LinkTrouble trouble)
{
    switch (trouble) {
    case LINK_TROUBLE_NONE: return wxGetTranslation(STATUS_CONNECTED_TEXT);
    case LINK_TROUBLE_NO_DONGLE: return wxGetTranslation(STATUS_NO_DONGLE_TEXT);
    case LINK_TROUBLE_NO_PERMISSION: return wxGetTranslation(STATUS_NO_PERMISSION_TEXT);
    case LINK_TROUBLE_OPEN_FAILED: {
        // The system's reason is in the C library's locale encoding.
        const std::string reason = link_open_failure_reason();
        wxString text = wxGetTranslation(STATUS_OPEN_FAILED_TEXT);
        if (!reason.empty())
            text += ": " + wxString(reason.c_str(), wxConvLibc);
        return text;
    }
    case LINK_TROUBLE_NO_DEVICE_NODE: {
        const std::string reason = link_open_failure_reason();
        wxString text = wxString::Format(wxGetTranslation(STATUS_NO_DEVICE_NODE_TEXT),
                                         wxString(link_open_failure_node().c_str(), wxConvLibc));
        if (!reason.empty())
            text += ": " + wxString(reason.c_str(), wxConvLibc);
        return text;
    }
    case LINK_TROUBLE_SILENT: return wxGetTranslation(STATUS_SILENT_TEXT);
    case LINK_TROUBLE_BRINGING_UP:
    default: return wxGetTranslation(STATUS_NOT_CONNECTED_TEXT);
    }
}

// Columns 0 and 1 carry an explicit (empty) image and left alignment.
constexpr int COLUMNS_WITH_FORMAT = 2;

// The rows' font: the list's own, so the rows follow the desktop's font
// size as the headers and menus do; the weight is set per row.
wxFont RowFont(const wxWindow& list)
{
    wxFont font = list.GetFont();
    font.SetWeight(wxFONTWEIGHT_NORMAL);
    return font;
}

wxColour ToColour(const RgbColour& colour)
{
    return wxColour(colour.red, colour.green, colour.blue);
}

RgbColour ToRgb(const wxColour& colour)
{
    return RgbColour{colour.Red(), colour.Green(), colour.Blue()};
}

// True when two records give the same row: every field that a cell, the
// colour (mark, lost) or the font weight (kind) is made from is equal.
bool same_row_look(const BeaconRecord& a, const BeaconRecord& b)
{
    return a.number == b.number && std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
           a.serial_number == b.serial_number && a.report_kind == b.report_kind &&
           std::memcmp(&a.battery_voltage, &b.battery_voltage, sizeof a.battery_voltage) == 0 &&
           a.interval == b.interval && a.tx_level == b.tx_level && a.rssi == b.rssi &&
           a.packet_count == b.packet_count && a.mark == b.mark && beacon_lost(a) == beacon_lost(b);
}

// The window's icon at the sizes the desktop picks from (title bar, task
// switcher, alt-tab), as the launcher's icon is installed.
wxIconBundle AppIcons()
{
    wxIconBundle icons;
#ifdef wxHAS_SVG
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const wxSize pixels(size, size);
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmapBundle::FromSVG(APP_ICON_SVG, pixels).GetBitmap(pixels));
        if (icon.IsOk())
            icons.AddIcon(icon);
    }
#endif
    if (icons.IsEmpty()) {  // a toolkit without SVG drawing
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(app_icon_xpm));
        icons.AddIcon(icon);
    }
    return icons;
}

const wxPoint PANEL_POSITION(448, 328);  // no effect: the frame sizes its only child
const wxSize LIST_SIZE_DLU(100, 98);
constexpr int BORDER = 5;
constexpr int BUTTON_ROW_BORDER_DLU = 5;
const wxSize BUTTON_ROW_GAP(10, 10);
constexpr int SPLITTER_MIN_PANE = 10;
constexpr double SPLITTER_SASH_GRAVITY = 0.5;

}  // namespace

// The one static entry: beacon reports queued by the reader thread.
typedef void (wxEvtHandler::*BeaconReportEventFunction)(BeaconReportEvent&);
#define BeaconReportEventHandler(func) wxEVENT_HANDLER_CAST(BeaconReportEventFunction, func)

wxBEGIN_EVENT_TABLE(PelkarFrame, wxFrame)
    wx__DECLARE_EVT1(EVT_BEACON_REPORT, wxID_ANY, BeaconReportEventHandler(PelkarFrame::OnBeaconReport))
wxEND_EVENT_TABLE()

PelkarFrame::PelkarFrame(wxWindow* parent, wxWindowID /*id*/)
{
    // The frame, its controls, menus and status bar.
    Create(parent, wxID_ANY, _("MORV Beacon Configurator"), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_FRAME_STYLE, wxT("wxID_ANY"));
    SetClientSize(CLIENT_WIDTH, CLIENT_HEIGHT);
    SetIcons(AppIcons());
    BuildControls();
    row_order_hold = std::make_unique<RowOrderHold>(list_ctrl, [this] {
        SortBeacons();
        RefreshBeaconRows();
    });
    row_tooltip = std::make_unique<RowTooltip>(list_ctrl, [this](long row) { return RowTooltipText(row); });
    ChooseRowColours();
    // Both show the theme's background and nothing else: saying so spares
    // every repaint of a changed row a device context built for an erase
    // event that nobody handles (the toolkit asks the theme for the font and
    // colours each time). The window looks the same to the pixel.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    panel->SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    BuildMenus();
    BuildStatusBar();
    report_files = std::make_unique<ReportFiles>(
        *this, [this](const wxString& file_name) { status_fields->SetRecording(file_name); }, [this] {
        return std::vector<BeaconReport>(records, records + record_count);
    });
    report_files->AddMenuItems(*GetMenuBar()->GetMenu(0));
    layout_memory = std::make_unique<LayoutMemory>(
        *this, *list_ctrl, COLUMN_TEXT_MARGIN,
        LayoutMemory::Actions{[this](int column) { ClickColumn(column); }, [this] { ResetSort(); },
                              [this] { FitWindowToColumns(); }});
    signal_view = std::make_unique<SignalView>(*splitter, *list_ctrl, [this]() -> std::optional<SignalBeacon> {
        // The row the user selected last while it stays selected, else the first selected row.
        int32_t row = has_selected_serial ? ShownRowOfSerial(selected_serial) : -1;
        if (row < 0 || list_ctrl->GetItemState(row, wxLIST_STATE_SELECTED) == 0)
            row = static_cast<int32_t>(list_ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
        if (row < 0 || static_cast<size_t>(row) >= row_records.size())
            return std::nullopt;
        return signal_beacon_of(row_records[static_cast<size_t>(row)]);
    });
    wxMenu& view_menu = *GetMenuBar()->GetMenu(GetMenuBar()->FindMenu(_("&View")));
    signal_view->AddMenuItems(view_menu);
    layout_memory->AddMenuItems(view_menu);
    layout_memory->Remember(*search_bar);
    layout_memory->Remember(*signal_view);
    // The menu bar and the status bar take their height from the client
    // area; give it back so the list and the button row keep their room.
    SetClientSize(CLIENT_WIDTH, CLIENT_HEIGHT);

    // The timers. Neither has work yet: the table is empty and the
    // dongle not connected.
    age_timer.SetOwner(this, ID_TIMER_AGE);
    config_timer.SetOwner(this, ID_TIMER_CONFIG);

    ConnectHandlers();

    // From here on the link's threads run. Its reports and status
    // news are queued events, handled only once the main loop runs.
    link_start(this);

    // The ageing ticks count from here.
    age_grid.start(SteadyClock::now());

    InsertColumns();
    FitWindowToColumns();

    // The table state.
    reset_sort_state();
    ShowSortArrow();
    selected_row = 0;
    std::memset(records, 0, sizeof records);
    record_count = 0;
    row_font = RowFont(*list_ctrl);

    // What the last run kept, over the defaults above.
    layout_memory->Restore();

    // Phases 8 to 10: the configuration cycle.
    std::srand(platform::tick_count_ms());
    RandomiseConfigCountdowns();
    UpdateConfigTimer();
}

PelkarFrame::~PelkarFrame()
{
    // While the window still stands where the user left it.
    layout_memory->Save();
    // The toolkit leaves its last window on screen until it is deleted; take
    // it off now rather than leave it frozen while the link stops. Only
    // drawing is done here: no input, timer or report is handled.
    Hide();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
    // No report may reach this window once its members start to die.
    link_shutdown();
}

void PelkarFrame::BuildControls()
{
    panel = new wxPanel(this, ID_PANEL2, PANEL_POSITION, wxDefaultSize, wxTAB_TRAVERSAL, wxT("ID_PANEL2"));
    auto* main_sizer = new wxBoxSizer(wxVERTICAL);
    // Hidden until Edit, Find; above the list, first in the Tab order.
    search_bar = new BeaconSearchBar(panel, [this](const wxString& query) { ApplySearch(query); });
    main_sizer->Add(search_bar, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, BORDER);
    // Hidden until the dongle is lost while beacons are listed.
    dongle_notice = std::make_unique<DongleLostNotice>(panel);
    main_sizer->Add(dongle_notice->Window(), 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, BORDER);

    // The list fills the splitter; View, Signal history splits it with the
    // signal pane under the list. The list keeps its least room.
    splitter = new wxSplitterWindow(panel, ID_SPLITTERWINDOW1, wxDefaultPosition, wxDLG_UNIT(panel, LIST_SIZE_DLU),
                                    wxSP_LIVE_UPDATE, wxT("ID_SPLITTERWINDOW1"));
    splitter->SetMinSize(wxDLG_UNIT(panel, LIST_SIZE_DLU));
    splitter->SetMinimumPaneSize(SPLITTER_MIN_PANE);
    splitter->SetSashGravity(SPLITTER_SASH_GRAVITY);
    list_ctrl = new BeaconListCtrl(splitter, ID_LISTCTRL1, wxDefaultPosition, wxDLG_UNIT(panel, LIST_SIZE_DLU),
                                   wxLC_REPORT | wxLC_VRULES | wxFULL_REPAINT_ON_RESIZE, wxT("ID_LISTCTRL1"),
                                   wxNullFont);
    // Its least room is the splitter's now: the pane may take some of it.
    list_ctrl->SetMinSize(wxDefaultSize);
    splitter->Initialize(list_ctrl);
    main_sizer->Add(splitter, 1, wxALL | wxEXPAND, BORDER);

    auto* button_row_sizer = new wxBoxSizer(wxHORIZONTAL);
    const int row_border = wxDLG_UNIT(panel, wxSize(BUTTON_ROW_BORDER_DLU, 0)).GetWidth();
    const int row_flags = wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;

    quit_button = new wxButton(panel, ID_BUTTON1, _("Quit"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, wxT("ID_BUTTON1"));
    button_row_sizer->Add(quit_button, 1, row_flags, row_border);

    // An empty area between the button and the check box, as wide as each.
    button_row_sizer->Add(BUTTON_ROW_GAP.x, BUTTON_ROW_GAP.y, 1, row_flags, row_border);

    keep_config_check = new wxCheckBox(panel, ID_CHECKBOX1, _("Keep on config mode."),
                                       wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                       wxT("ID_CHECKBOX1"));
    keep_config_check->SetValue(true);
    button_row_sizer->Add(keep_config_check, 1, row_flags, row_border);

    main_sizer->Add(button_row_sizer, 0, wxALL | wxALIGN_RIGHT, BORDER);
    panel->SetSizer(main_sizer);
    main_sizer->Fit(panel);
    main_sizer->SetSizeHints(panel);
}

void PelkarFrame::BuildMenus()
{
    auto* menu_bar = new wxMenuBar();
    auto* file_menu = new wxMenu();
    // Ctrl+Q and a mnemonic on each menu, as GTK programs have them (Alt+F4
    // is the window manager's).
    auto* quit_item =
        new wxMenuItem(file_menu, ID_MENU_QUIT, _("&Quit\tCtrl+Q"), _("Quit the application"), wxITEM_NORMAL);
    // Alt+F4 quits too where no window manager closes the window on it.
    quit_item->AddExtraAccel(wxAcceleratorEntry(wxACCEL_ALT, WXK_F4, ID_MENU_QUIT));
    file_menu->Append(quit_item);
    menu_bar->Append(file_menu, _("&File"));
    auto* edit_menu = new wxMenu();
    edit_menu->Append(new wxMenuItem(edit_menu, ID_MENU_FIND, _("&Find\tCtrl+F"),
                                     _("List only the beacons whose name or serial number holds a text"),
                                     wxITEM_NORMAL));
    menu_bar->Append(edit_menu, _("&Edit"));
    menu_bar->Append(new wxMenu(), _("&View"));
    auto* help_menu = new wxMenu();
    help_menu->Append(new wxMenuItem(help_menu, ID_MENU_ABOUT, _("&About\tF1"),
                                     _("Show info about this application"), wxITEM_NORMAL));
    menu_bar->Append(help_menu, _("&Help"));
    SetMenuBar(menu_bar);
}

void PelkarFrame::BuildStatusBar()
{
    // Style 0: none of the status bar flags, so no size grip.
    status_bar = new wxStatusBar(this, ID_STATUSBAR1, 0, wxT("ID_STATUSBAR1"));
    const int widths[1] = {-1};
    const int styles[1] = {wxSB_NORMAL};
    status_bar->SetFieldsCount(1, widths);
    status_bar->SetStatusStyles(1, styles);
    SetStatusBar(status_bar);
    status_fields = std::make_unique<StatusFields>(*status_bar);
}

void PelkarFrame::ConnectHandlers()
{
    Bind(wxEVT_LIST_ITEM_SELECTED, &PelkarFrame::OnListItemSelected, this, ID_LISTCTRL1);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &PelkarFrame::OnListItemActivated, this, ID_LISTCTRL1);
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &PelkarFrame::OnListRightClick, this, ID_LISTCTRL1);
    Bind(wxEVT_LIST_COL_CLICK, &PelkarFrame::OnColumnClick, this, ID_LISTCTRL1);
    Bind(wxEVT_LIST_COL_RIGHT_CLICK, &PelkarFrame::OnColumnClick, this, ID_LISTCTRL1);
    Bind(wxEVT_BUTTON, &PelkarFrame::OnQuitButton, this, ID_BUTTON1);
    Bind(wxEVT_CHECKBOX, &PelkarFrame::OnKeepConfigToggled, this, ID_CHECKBOX1);
    Bind(wxEVT_MENU, &PelkarFrame::OnQuit, this, ID_MENU_QUIT);
    Bind(wxEVT_MENU, &PelkarFrame::OnAbout, this, ID_MENU_ABOUT);
    Bind(wxEVT_MENU, &PelkarFrame::OnFind, this, ID_MENU_FIND);
    Bind(EVT_LINK_STATUS, &PelkarFrame::OnLinkStatus, this);
    Bind(wxEVT_TIMER, &PelkarFrame::OnAgeTimer, this, ID_TIMER_AGE);
    Bind(wxEVT_TIMER, &PelkarFrame::OnConfigTimer, this, ID_TIMER_CONFIG);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &PelkarFrame::OnThemeChanged, this);
    // Before the focused control sees the key: Ctrl+C copies, Shift+F10 and
    // the Menu key open the list's pop-up menu.
    Bind(wxEVT_CHAR_HOOK, &PelkarFrame::OnListKeys, this);
}

void PelkarFrame::InsertColumns()
{
    for (int column = 0; column < BEACON_COLUMN_COUNT; ++column) {
        wxListItem& header = column_headers[column];
        header.SetText(wxGetTranslation(BEACON_COLUMN_HEADERS[column]));
        if (column < COLUMNS_WITH_FORMAT) {
            header.SetImage(-1);
            header.SetAlign(wxLIST_FORMAT_LEFT);
        }
        list_ctrl->InsertColumn(column, header);
    }
    // The list is empty, so each column becomes as wide as its header.
    for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
        list_ctrl->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
}

void PelkarFrame::FitWindowToColumns()
{
    // The columns as wide as header or widest row, whichever is wider, and
    // room for the sorted column's arrow, the vertical scroll bar, the
    // list's frame and the border around it.
    const int columns = list_ctrl->WidestRowsWidth(BEACON_NAME_BYTES, COLUMN_TEXT_MARGIN);
    const int list_frame = list_ctrl->GetSize().x - list_ctrl->GetClientSize().x;
    const int scroll_bar = std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list_ctrl));
    const int needed = columns + SORT_ARROW_ROOM + scroll_bar + list_frame + 2 * BORDER;

    const wxSize specified(CLIENT_WIDTH, CLIENT_HEIGHT);
    SetMinClientSize(specified);
    const int screen_width = wxDisplay(this).GetClientArea().GetWidth();
    const int width = std::max(CLIENT_WIDTH, std::min(needed, screen_width - (GetSize().x - GetClientSize().x)));
    SetClientSize(width, CLIENT_HEIGHT);
}

void PelkarFrame::PostLinkStatus(unsigned status)
{
    auto* event = new wxThreadEvent(EVT_LINK_STATUS);
    event->SetInt(static_cast<int>(status));
    QueueEvent(event);
}

void PelkarFrame::PostBeaconReport(const uint8_t* report)
{
    bool was_empty;
    {
        std::lock_guard<platform::Lock> guard(report_queue_lock);
        was_empty = report_queue.empty();
        BeaconReportEvent::Report& queued = report_queue.emplace_back();
        std::memcpy(queued.data(), report, queued.size());
    }
    // A non-empty queue already has its event on the way; that event's
    // handler takes this report too.
    if (was_empty)
        QueueEvent(new BeaconReportEvent());
}

void PelkarFrame::OnListItemSelected(wxListEvent& event)
{
    if (moving_selection)
        return;
    selected_row = static_cast<int32_t>(event.GetIndex());
    has_selected_serial = selected_row >= 0 && static_cast<size_t>(selected_row) < row_records.size();
    if (has_selected_serial)
        selected_serial = row_records[static_cast<size_t>(selected_row)].serial_number;
}

void PelkarFrame::OnListRightClick(wxListEvent& event)
{
    // A right click on the empty part of the list carries no item.
    if (event.GetIndex() < 0)
        return;
    const std::unique_ptr<wxMenu> menu = BuildListMenu();
    // Returns when the menu has closed; the menu dies with this handler.
    PopUpListMenu(menu.get(), event.GetPoint());
}

void PelkarFrame::OnListKeys(wxKeyEvent& event)
{
    // The search box's keys are its own (Ctrl+C copies its text there).
    wxWindow* typing_in = FindFocus();
    if (typing_in && search_bar->IsDescendant(typing_in)) {
        event.Skip();
        return;
    }
    const int key = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    if (modifiers == wxMOD_CONTROL && (key == 'C' || key == 'c')) {
        CopySelectedRows();
        return;
    }
    const bool menu_key = (key == WXK_MENU && modifiers == wxMOD_NONE) ||
                          (key == WXK_F10 && modifiers == wxMOD_SHIFT);
    // The generic list takes the focus in its rows' child window.
    const wxWindow* focus = FindFocus();
    const bool in_list = focus && (focus == list_ctrl || focus->GetParent() == list_ctrl);
    if (menu_key && in_list) {
        PopUpListMenuForSelection();
        return;
    }
    // With no current row the list would pass the arrow keys on and the
    // keyboard would leave it (to Quit, where Enter quits): keyboard use of
    // the list starts on its first row.
    const bool moves_in_list = key == WXK_DOWN || key == WXK_UP || key == WXK_HOME || key == WXK_END ||
                               key == WXK_PAGEDOWN || key == WXK_PAGEUP || key == WXK_NUMPAD_DOWN ||
                               key == WXK_NUMPAD_UP;
    if (moves_in_list && in_list && (modifiers == wxMOD_NONE || modifiers == wxMOD_SHIFT) &&
        list_ctrl->FocusedRow() < 0) {
        if (list_ctrl->RowCount() > 0) {
            list_ctrl->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                    wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            list_ctrl->EnsureVisible(0);
        }
        return;
    }
    event.Skip();
}

void PelkarFrame::PopUpListMenuForSelection()
{
    // The focused row when it is selected, else the first selected row.
    long row = list_ctrl->FocusedRow();
    if (row < 0 || list_ctrl->GetItemState(row, wxLIST_STATE_SELECTED) == 0)
        row = list_ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0)
        return;  // as a right click beside the rows: no menu
    list_ctrl->EnsureVisible(row);
    wxRect rect;
    if (!list_ctrl->GetItemRect(row, rect))
        return;
    const wxPoint below_row = ScreenToClient(list_ctrl->ClientToScreen(rect.GetBottomLeft()));
    const std::unique_ptr<wxMenu> menu = BuildListMenu();
    PopUpListMenu(menu.get(), below_row + wxPoint(KEY_MENU_INDENT, 0));
}

void PelkarFrame::PopUpListMenu(wxMenu* menu, const wxPoint& at)
{
    row_order_hold->MenuOpened();
    PopupMenu(menu, at);
    row_order_hold->MenuClosed();
}

std::unique_ptr<wxMenu> PelkarFrame::BuildListMenu()
{
    // Edit acts on the row the list has selected now, not on the row of the
    // last selection event, which may have been deselected since.
    const ListMenuItems items = list_menu_items(records, record_count, SingleSelectedRow(),
                                                static_cast<size_t>(list_ctrl->GetSelectedItemCount()));
    auto menu = std::make_unique<wxMenu>();
    if (items.copy)
        menu->Append(new wxMenuItem(menu.get(), ID_MENU_COPY, _("Copy"), wxEmptyString, wxITEM_NORMAL));
    if (items.edit)
        menu->Append(new wxMenuItem(menu.get(), ID_MENU_EDIT, _("Edit"), wxEmptyString, wxITEM_NORMAL));
    menu->Bind(wxEVT_MENU, &PelkarFrame::OnListMenu, this);
    return menu;
}

void PelkarFrame::OnLinkStatus(wxThreadEvent& event)
{
    link_status = static_cast<unsigned>(event.GetInt());
    if (!status_frozen)
        ShowLinkStatus();
    // The ticks before the loss first: the rows are drawn as they stood.
    CatchUpAgeing();
    if (dongle_notice->LinkChanged(link_status == LINK_STATUS_CONNECTED,
                                   link_get_trouble() == LINK_TROUBLE_NO_DONGLE, records, record_count))
        RestyleRows();
    ScheduleAgeing();
    UpdateConfigTimer();
}

void PelkarFrame::ShowLinkStatus()
{
    if (link_status == UINT32_MAX)
        return;  // nothing heard from the link yet: the field stays blank
    const LinkTrouble trouble = link_get_trouble();
    wxString text = StatusText(trouble);
    // Beacons that the cycle could not reach would otherwise go unnoticed
    // under a status that says all is well.
    const size_t unreached = config_sender.unreached_count(records, record_count);
    if (trouble == LINK_TROUBLE_NONE && unreached > 0)
        text += wxString::Format(wxPLURAL(" - %zu beacon did not answer the keep-in-config-mode command",
                                          " - %zu beacons did not answer the keep-in-config-mode command",
                                          unreached),
                                 unreached);
    status_fields->SetLinkText(text);
}

void PelkarFrame::OnQuit(wxCommandEvent&)
{
    Close();
}

void PelkarFrame::OnQuitButton(wxCommandEvent&)
{
    Close();
}

void PelkarFrame::OnListItemActivated(wxListEvent& event)
{
    // The activated row, which a double click inside a multi-selection does
    // not report as selected.
    EditBeaconAtRow(static_cast<int32_t>(event.GetIndex()));
}

// ---- Beacon reports and the list rows ------------------------------------

void PelkarFrame::OnBeaconReport(BeaconReportEvent&)
{
    // The ticks that fell due before these reports came go first, as they
    // would have with a timer on every tick.
    CatchUpAgeing();
    CatchUpConfigTicks();
    {
        std::lock_guard<platform::Lock> guard(report_queue_lock);
        report_batch.swap(report_queue);
    }
    // Each report is applied and sorted on its own (the stable sort keeps
    // equal keys in the order the sort after each report gives), but the
    // rows are written once, for the last state, which is what the screen
    // would show after the last report had its own rewrite.
    // One look at the pointer for the whole batch.
    const bool sort = !row_order_hold->HoldsSort();
    for (const BeaconReportEvent::Report& report : report_batch)
        ApplyReport(report, sort);
    report_batch.clear();
    report_files->EndBatch();
    config_sender.note_reports(records, record_count);
    RefreshBeaconRows();
    ScheduleAgeing();
    UpdateConfigTimer();
    ShowListedCount();
}

void PelkarFrame::ApplyReport(const BeaconReportEvent::Report& report, bool sort)
{
    // Every report is recorded, listed or not.
    report_files->NoteReport(report.data());
    BeaconReport heard{};
    const bool known = decode_beacon_report(report.data(), &heard);
    if (known)
        signal_view->Heard(heard);
    if (known && !search_text.empty() && !beacon_matches_search(heard, search_text)) {
        unlisted.heard(heard, SteadyClock::now());
        ++reports_applied;
        return;
    }
    const ReportResult result = apply_beacon_report(records, record_count, report.data());
    // Its row is written after the batch, live again.
    if (result.outcome == ReportOutcome::UPDATED || result.outcome == ReportOutcome::APPENDED)
        dongle_notice->Heard(heard.serial_number);
    if (result.outcome == ReportOutcome::DROPPED)
        unlisted.heard(heard, SteadyClock::now());
    else if (known)
        unlisted.listed(heard.serial_number);
    if (result.outcome == ReportOutcome::APPENDED) {
        // The columns are fitted to what the list shows when the row comes,
        // which is every earlier row as the previous report left it.
        ShowRows(result.position);
        InsertBeaconRow(records[result.position], static_cast<int>(result.position));
    }
    ++reports_applied;
    // Also after a report that changed nothing.
    if (sort)
        SortBeacons();
}

bool PelkarFrame::WriteBeaconCells(const BeaconRecord& record, int row)
{
    bool changed = false;
    for (int column = 0; column < BEACON_COLUMN_COUNT; ++column) {
        if (list_ctrl->SetCellText(row, column, beacon_cell_text(record, column))) {
            ++row_writes.cells;
            changed = true;
        }
    }
    if (list_ctrl->SetRowBold(row, beacon_row_bold(record))) {
        ++row_writes.fonts;
        changed = true;
    }
    return changed;
}

void PelkarFrame::ChooseRowColours()
{
    // Each meaning keeps its hue, moved toward black or white as far as the
    // theme's background needs for the text to stay readable.
    // A little above the least ratio: the drawn text comes out a step of
    // rounding away from the colour asked for.
    constexpr double DRAWN_MARGIN = 0.2;
    const double ratio = READABLE_CONTRAST + DRAWN_MARGIN;
    const RgbColour background = ToRgb(list_ctrl->GetBackgroundColour());
    const RgbColour theme_text = ToRgb(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT));
    const RgbColour theme_grey = ToRgb(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    row_palette.fresh = ToColour(readable_on(ROW_FRESH_COLOUR, background, ratio));
    row_palette.fading = ToColour(readable_on(ROW_FADING_COLOUR, background, ratio));
    row_palette.settled = ToColour(readable_on(theme_text, background, ratio));
    // Greyed as the theme greys what is not in use, yet readable.
    row_palette.not_live = ToColour(readable_on(theme_grey, background, ratio));
}

bool PelkarFrame::RowNotLive(const BeaconRecord& record) const
{
    return beacon_lost(record) || dongle_notice->FromBefore(record.serial_number);
}

const wxColour& PelkarFrame::RowColour(const BeaconRecord& record) const
{
    // Not live overrides the freshness colours: whatever the mark says, no
    // live beacon stands behind the row.
    if (RowNotLive(record))
        return row_palette.not_live;
    const RgbColour meaning = beacon_row_colour(record);
    if (meaning == ROW_FRESH_COLOUR)
        return row_palette.fresh;
    if (meaning == ROW_FADING_COLOUR)
        return row_palette.fading;
    return row_palette.settled;
}

void PelkarFrame::OnThemeChanged(wxSysColourChangedEvent& event)
{
    ChooseRowColours();
    RestyleRows();
    event.Skip();
}

void PelkarFrame::RestyleRows()
{
    for (size_t row = 0; row < row_records.size(); ++row)
        if (WriteRowColour(row_records[row], static_cast<int>(row)))
            list_ctrl->RefreshRow(static_cast<long>(row));
}

bool PelkarFrame::WriteRowColour(const BeaconRecord& record, int row)
{
    bool changed = false;
    if (list_ctrl->SetRowColour(row, RowColour(record))) {
        ++row_writes.colours;
        changed = true;
    }
    if (list_ctrl->SetRowItalic(row, RowNotLive(record))) {
        ++row_writes.fonts;
        changed = true;
    }
    return changed;
}

wxString PelkarFrame::RowTooltipText(long row) const
{
    if (row < 0 || static_cast<uint32_t>(row) >= record_count)
        return wxString();
    const BeaconRecord& record = records[row];
    // The ticks that fell due since the window last woke count too: the
    // age is brought up to date only for ticks that change a row.
    const uint64_t pending = ageing_paused ? 0 : age_grid.pending(SteadyClock::now());
    LastHeard heard;
    heard.silence = time_since_heard(record, pending);
    heard.now = wxDateTime::Now();
    heard.from_before = dongle_notice->FromBefore(record.serial_number);
    return LastHeardText(record, heard);
}

void PelkarFrame::InsertBeaconRow(BeaconRecord record, int row)
{
    // Records are only ever appended: `row` is the list's new last row.
    list_ctrl->AppendRow();
    row_records.push_back(record);
    row = static_cast<int>(list_ctrl->RowCount() - 1);
    WriteBeaconCells(record, row);
    // Every column fits header and contents again (but for those the user
    // sized); updates only widen a column a new name does not fit.
    list_ctrl->FitColumns(COLUMN_TEXT_MARGIN);
    WriteRowColour(record, row);
    list_ctrl->RefreshRow(row);
    ++row_writes.rows;
}

void PelkarFrame::UpdateBeaconRow(BeaconRecord record, int row)
{
    BeaconRecord& shown = row_records[static_cast<size_t>(row)];
    // Most rows of a rewrite show what they showed: skip their formatting.
    if (same_row_look(shown, record))
        return;
    const bool cells_changed = WriteBeaconCells(record, row);
    const bool colour_changed = WriteRowColour(record, row);
    // A new name may need more room than its column has (the user's own
    // widths stay).
    if (std::memcmp(shown.name, record.name, sizeof record.name) != 0)
        list_ctrl->WidenColumnsFor(row, COLUMN_TEXT_MARGIN);
    shown = record;
    if (cells_changed || colour_changed) {
        list_ctrl->RefreshRow(row);
        ++row_writes.rows;
    }
}

void PelkarFrame::RefreshBeaconRows()
{
    ShowRows(record_count);
}

void PelkarFrame::ShowRows(uint32_t count)
{
    const RowSelection selection = SelectionBySerial();
    for (uint32_t i = 0; i < count; ++i)
        UpdateBeaconRow(records[i], static_cast<int>(i));
    RestoreSelection(selection);
}

PelkarFrame::RowSelection PelkarFrame::SelectionBySerial() const
{
    RowSelection selection;
    for (long row = list_ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
         row >= 0 && static_cast<size_t>(row) < row_records.size();
         row = list_ctrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        selection.selected.push_back(row_records[static_cast<size_t>(row)].serial_number);
    const long focus = list_ctrl->FocusedRow();
    selection.has_focus = focus >= 0 && static_cast<size_t>(focus) < row_records.size();
    if (selection.has_focus)
        selection.focus = row_records[static_cast<size_t>(focus)].serial_number;
    return selection;
}

void PelkarFrame::RestoreSelection(const RowSelection& selection)
{
    moving_selection = true;
    for (size_t row = 0; row < row_records.size(); ++row) {
        const long item = static_cast<long>(row);
        const uint32_t serial = row_records[row].serial_number;
        const bool wanted =
            std::find(selection.selected.begin(), selection.selected.end(), serial) != selection.selected.end();
        if ((list_ctrl->GetItemState(item, wxLIST_STATE_SELECTED) != 0) != wanted)
            list_ctrl->SetItemState(item, wanted ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
    if (selection.has_focus) {
        const int32_t focus = ShownRowOfSerial(selection.focus);
        if (focus >= 0 && focus != list_ctrl->FocusedRow())
            list_ctrl->SetItemState(focus, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
    moving_selection = false;
    if (has_selected_serial) {
        const int32_t row = ShownRowOfSerial(selected_serial);
        if (row >= 0)
            selected_row = row;
    }
}

int32_t PelkarFrame::ShownRowOfSerial(uint32_t serial) const
{
    for (size_t row = 0; row < row_records.size(); ++row)
        if (row_records[row].serial_number == serial)
            return static_cast<int32_t>(row);
    return -1;
}

void PelkarFrame::DeleteBeaconRow(int row)
{
    list_ctrl->RemoveRow(row);
    row_records.erase(row_records.begin() + row);
}

void PelkarFrame::AgeBeacons()
{
    age_beacons(records, record_count, *this);
}

void PelkarFrame::update_row(const BeaconRecord& record, int row)
{
    UpdateBeaconRow(record, row);
}

void PelkarFrame::delete_row(int row)
{
    DeleteBeaconRow(row);
}

void PelkarFrame::refresh_rows()
{
    RefreshBeaconRows();
}

void PelkarFrame::OnAgeTimer(wxTimerEvent&)
{
    CatchUpAgeing();
    dongle_notice->RowsChanged(records, record_count);
    ScheduleAgeing();
    UpdateConfigTimer();  // a removal may have taken the last interval beacon
    ShowListedCount();
}

void PelkarFrame::OnFind(wxCommandEvent&)
{
    search_bar->Open();
}

void PelkarFrame::ApplySearch(const wxString& query)
{
    search_text = search_query(query.ToStdWstring());
    // The rows' ages are brought up to date first: a beacon leaving its row
    // counts as heard when it was last heard.
    CatchUpAgeing();
    const SteadyClock::time_point now = SteadyClock::now();
    remove_unmatched_beacons(records, record_count, search_text, *this, [&](const BeaconRecord& record) {
        unlisted.heard(record, now - AGE_TICK * record.age);
    });
    // The beacons that match get their rows with their next reports.
    ScheduleAgeing();
    UpdateConfigTimer();
    ShowListedCount();
}

void PelkarFrame::ShowListedCount()
{
    const size_t more = unlisted.count(SteadyClock::now());
    status_fields->SetListedCount(
        more == 0 ? wxString()
                  : wxString::Format(wxPLURAL("%u listed, %zu more heard", "%u listed, %zu more heard", more),
                                     static_cast<unsigned>(record_count), more));
}

void PelkarFrame::CatchUpAgeing()
{
    if (ageing_paused)
        return;
    age_grid.catch_up(SteadyClock::now(), [this] { AgeBeacons(); });
}

void PelkarFrame::ScheduleAgeing()
{
    if (ageing_paused)
        return;
    const uint32_t ticks = ticks_until_next_change(records, record_count);
    if (ticks == 0) {
        age_timer.Stop();  // nothing listed: nothing can change
        return;
    }
    // A timer that fires a little early finds nothing due and comes here again.
    age_timer.StartOnce(age_grid.ms_until(ticks, SteadyClock::now()));
}

void PelkarFrame::SetAgeingPaused(bool paused)
{
    ageing_paused = paused;
    if (paused) {
        age_timer.Stop();
        return;
    }
    // The paused time does not count.
    age_grid.resume(SteadyClock::now());
    ScheduleAgeing();
}

// ---- Sorting and the pop-up menu's commands -------------------------------

void PelkarFrame::SortBeacons()
{
    sort_beacons(records, record_count);
}

wxListItem* PelkarFrame::ColumnHeaderItem(int column)
{
    if (column < 0 || column >= SORTABLE_COLUMN_COUNT)
        return nullptr;
    return &column_headers[column];
}

void PelkarFrame::SetHeaderColour(int column, const wxColour& colour)
{
    wxListItem* item = ColumnHeaderItem(column);
    if (!item)
        return;
    item->SetTextColour(colour);
    list_ctrl->SetColumn(column, *item);
}

void PelkarFrame::OnColumnClick(wxListEvent& event)
{
    ClickColumn(event.GetColumn());
}

void PelkarFrame::ResetSort()
{
    for (int column = 0; column < SORTABLE_COLUMN_COUNT; ++column)
        SetHeaderColour(column, wxNullColour);
    reset_sort_state();
    ShowSortArrow();
    SortBeacons();
    RefreshBeaconRows();
}

void PelkarFrame::ClickColumn(int column)
{
    const ColumnClick click = column_click(column);
    if (!click.sorts)
        return;
    SetHeaderColour(click.clicked.column, ToColour(click.clicked.colour));
    if (click.has_previous)
        SetHeaderColour(click.previous.column, ToColour(click.previous.colour));
    ShowSortArrow();
    SortBeacons();
    RefreshBeaconRows();
}

void PelkarFrame::ShowSortArrow()
{
    list_ctrl->ShowSortIndicator(sort_column, sort_ascending());
}

void PelkarFrame::OnListMenu(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_MENU_COPY:
        CopySelectedRows();
        break;
    case ID_MENU_EDIT:
        EditSelectedBeacon();
        break;
    default:
        break;
    }
}

void PelkarFrame::CopySelectedRows()
{
    {
        std::vector<int> rows;
        for (long row = list_ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
             row = list_ctrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            rows.push_back(static_cast<int>(row));
        // Nothing to copy: the clipboard keeps what it holds.
        if (rows.empty())
            return;
        const wxString text(copy_rows_text(records, record_count, rows.data(), rows.size()));
        // The toolkit's one clipboard object: under GTK a second one breaks
        // the selection callbacks and takes its text with it when it dies.
        // Flush hands the text to the system so it outlives the program. A
        // clipboard that will not open is left as it was.
        wxClipboard* clipboard = wxTheClipboard;
        if (clipboard->Open()) {
            clipboard->Clear();
            clipboard->SetData(new wxTextDataObject(text));
            clipboard->Flush();
            clipboard->Close();
        }
    }
}

// ---- The about box ---------------------------------------------------------

void PelkarFrame::OnAbout(wxCommandEvent&)
{
    AboutWords words;
    words.program_line = _("MORV Beacon Configurator ver. 2.10").ToStdWstring();
    words.device_prefix = (wxT("\r\n") + _("Device firmware version: ")).ToStdWstring();
    words.module_prefix = (wxT("\r\n") + _("Module firmware info: ")).ToStdWstring();
    words.not_known_yet = _("not known yet").ToStdWstring();
    const wxString message(about_message(link_device_firmware_text(), link_module_firmware_text(), words));
    // No parent window, as the program always showed it.
    wxMessageBox(message, _("Welcome to..."), wxOK | wxCENTRE);
}

// ---- Beacon configuration ------------------------------------------------

void PelkarFrame::OnKeepConfigToggled(wxCommandEvent&)
{
    if (keep_config_check->IsChecked()) {
        RandomiseConfigCountdowns();
        config_running = false;  // ticking the box starts the ticks afresh
    }
    UpdateConfigTimer();
}

void PelkarFrame::UpdateConfigTimer()
{
    const bool work = keep_config_check->IsChecked() && link_status == LINK_STATUS_CONNECTED &&
                      config_cycle_has_work(records, record_count);
    if (work && !config_running) {
        config_running = true;
        config_grid.start(SteadyClock::now());
    } else if (!work && config_running) {
        CatchUpConfigTicks();
        config_running = false;
    }
    ScheduleConfigTick();
}

void PelkarFrame::CatchUpConfigTicks()
{
    if (!config_running)
        return;
    config_grid.catch_up(SteadyClock::now(), [this] { ConfigTick(); });
}

void PelkarFrame::ScheduleConfigTick()
{
    const uint32_t ticks = config_running ? config_ticks_until_due(records, record_count, config_sender) : 0;
    if (ticks == 0) {
        config_timer.Stop();
        return;
    }
    // The tick may be overdue already (another handler ran first): then at once.
    config_timer.StartOnce(config_grid.ms_until(ticks, SteadyClock::now()));
}

void PelkarFrame::OnConfigTimer(wxTimerEvent&)
{
    CatchUpConfigTicks();
    ScheduleConfigTick();
}

void PelkarFrame::ConfigTick()
{
    // The due beacons wait their turn in table order; each command's
    // settings are taken when it goes to the link, and its answer comes back
    // as an event, so the window never waits for the dongle.
    config_cycle_tick_queued(records, record_count, config_sender,
                             [this] { return link_status == LINK_STATUS_CONNECTED; });
    SendNextConfigCommand();
}

void PelkarFrame::SendNextConfigCommand()
{
    const std::optional<ConfigSender::Command> command = config_sender.next(records, record_count);
    if (!command)
        return;
    uint8_t payload[CONFIG_PAYLOAD_SIZE];
    build_configure_payload(command->settings, payload);
    const bool by_operator = command->origin == ConfigSender::Origin::OPERATOR;
    link_queue_command(payload, sizeof payload, by_operator ? CommandPriority::OPERATOR : CommandPriority::CYCLE,
                       CommandEnded([this](CommandOutcome outcome) {
                           // The link joins its command thread before this window dies.
                           CallAfter([this, outcome] { OnConfigureResult(outcome); });
                       }));
    if (by_operator && operator_sent) {
        const std::function<void()> sent = std::move(operator_sent);
        operator_sent = nullptr;
        sent();
    }
}

void PelkarFrame::OnConfigureResult(CommandOutcome outcome)
{
    const bool acknowledged = outcome == CommandOutcome::ACKNOWLEDGED;
    CatchUpConfigTicks();
    const std::optional<ConfigSender::Command> finished = config_sender.done(records, record_count, outcome);
    if (finished && finished->origin == ConfigSender::Origin::OPERATOR && operator_done) {
        const std::function<void(bool)> done = std::move(operator_done);
        operator_done = nullptr;
        done(acknowledged);
    }
    SendNextConfigCommand();
    ScheduleConfigTick();
    if (!status_frozen)
        ShowLinkStatus();
}

void PelkarFrame::Send(const BeaconSettings& settings, std::function<void()> sent, std::function<void(bool)> done)
{
    // The cycle's ticks that fell due go first: their turns were taken
    // before the operator confirmed, and whatever of them is still waiting
    // will carry the confirmed settings.
    CatchUpConfigTicks();
    operator_sent = std::move(sent);
    operator_done = std::move(done);
    config_sender.queue_operator(settings);
    SendNextConfigCommand();
    ScheduleConfigTick();
}

bool PelkarFrame::Withdraw()
{
    if (!config_sender.withdraw_operator())
        return false;
    operator_sent = nullptr;
    operator_done = nullptr;
    ScheduleConfigTick();
    return true;
}

void PelkarFrame::RandomiseConfigCountdowns()
{
    randomise_config_countdowns(records);
}

int32_t PelkarFrame::SingleSelectedRow() const
{
    if (list_ctrl->GetSelectedItemCount() != 1)
        return -1;
    return static_cast<int32_t>(list_ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void PelkarFrame::EditSelectedBeacon()
{
    EditBeaconAtRow(SingleSelectedRow());
}

void PelkarFrame::EditBeaconAtRow(int32_t row)
{
    if (edit_target_row(records, record_count, row) < 0)
        return;
    // The status text stays as it is while the dialog is open.
    status_frozen = true;
    run_beacon_edit(records, record_count, row, [this](const BeaconRecord& copy) {
        // The dialog sends the new settings itself on OK; it belongs to this
        // edit only.
        auto* dialog = new EditBeaconDialog2(this, -1, wxDefaultPosition, wxDefaultSize);
        dialog->LoadBeacon(copy);
        dialog->SetConfigureChannel(this);
        const bool accepted = dialog->ShowModal() == wxID_OK;
        delete dialog;
        CatchUpConfigTicks();  // before OK restarts the beacon's countdown
        return accepted;
    });
    status_frozen = false;
    ShowLinkStatus();
    ScheduleConfigTick();
}
