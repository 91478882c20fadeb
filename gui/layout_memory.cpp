#include "gui/layout_memory.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/persist.h>
#include <wx/persist/toplevel.h>
#include <wx/stdpaths.h>

#include "core/table/beacon_columns.h"
#include "core/table/beacon_sort.h"

const long LayoutMemory::ID_MENU_RESET_LAYOUT = wxNewId();

namespace {

// The keys under the window's group. A width of 0 or less: the column fits
// its contents (the user never sized it).
const wxString KEY_SORT_COLUMN = wxT("SortColumn");
const wxString KEY_SORT_REVERSED = wxT("SortReversed");
const wxString KEY_WIDTH_PREFIX = wxT("ColumnWidth");
// The window's inner size. The toolkit keeps the outer size, which under
// GTK holds the window manager's decorations only once it has told their
// size: a size kept before that comes back smaller by them. The inner size
// needs no decorations to be right, and is what is restored.
const wxString KEY_CLIENT_WIDTH = wxT("ClientWidth");
const wxString KEY_CLIENT_HEIGHT = wxT("ClientHeight");


// The frame's own toolkit persistence (size, position, maximised) and the
// list's sort and user-set widths, under one name: the frame's window name
// is the designer's "wxID_ANY", no name for a settings group.
class PersistentMainWindow : public wxPersistentTLW {
public:
    PersistentMainWindow(wxFrame* frame, BeaconListCtrl& list, const LayoutMemory::Actions& actions)
        : wxPersistentTLW(frame), list_(list), actions_(actions)
    {
    }

    wxString GetName() const override { return wxT("MainWindow"); }

    void Save() const override
    {
        wxPersistentTLW::Save();
        // A maximised or minimised window keeps the size it had before. The
        // manager saves once more when the window is destroyed, hidden by
        // then, when GTK counts the menu and status bars in: the size is
        // the one it had on screen. By then the frame is being destroyed
        // and no longer a wxFrame: only its top-level window is asked.
        const wxTopLevelWindow* frame = Get();
        if (frame->IsShown() && !frame->IsMaximized() && !frame->IsIconized())
            shown_client_ = frame->GetClientSize();
        if (shown_client_.x > 0 && shown_client_.y > 0) {
            SaveValue(KEY_CLIENT_WIDTH, shown_client_.x);
            SaveValue(KEY_CLIENT_HEIGHT, shown_client_.y);
        }
        SaveValue(KEY_SORT_COLUMN, static_cast<int>(sort_column));
        SaveValue(KEY_SORT_REVERSED, static_cast<int>(sort_reversed));
        for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
            SaveValue(KEY_WIDTH_PREFIX + wxString::Format("%d", column),
                      list_.UserSized(column) ? list_.GetColumnWidth(column) : 0);
    }

    bool Restore() override
    {
        bool placed = wxPersistentTLW::Restore();
        placed = RestoreClientSize() || placed;
        int column = 0;
        int reversed = 0;
        if (RestoreValue(KEY_SORT_COLUMN, &column) && RestoreValue(KEY_SORT_REVERSED, &reversed) &&
            column >= 0 && column < SORTABLE_COLUMN_COUNT) {
            // The clicks that lead there from the first sort, so the headers
            // look as they did.
            if (column != sort_column)
                actions_.click_column(column);
            if ((reversed != 0) != (sort_reversed != 0))
                actions_.click_column(column);
        }
        for (int c = 0; c < BEACON_COLUMN_COUNT; ++c) {
            int width = 0;
            if (RestoreValue(KEY_WIDTH_PREFIX + wxString::Format("%d", c), &width) && width > 0)
                list_.SetUserWidth(c, width);
        }
        return placed;
    }

private:
    bool RestoreClientSize()
    {
        // A layout kept by an earlier version has the outer size alone, which
        // the toolkit has restored.
        wxSize client;
        if (!RestoreValue(KEY_CLIENT_WIDTH, &client.x) || !RestoreValue(KEY_CLIENT_HEIGHT, &client.y) ||
            client.x <= 0 || client.y <= 0)
            return false;
        wxTopLevelWindow* frame = Get();
        if (frame->IsMaximized())
            return true;  // the toolkit's size is the one to come back to
        // Within the screen the window is on, decorations and all.
        const wxRect area = wxDisplay(frame).GetClientArea();
        const wxSize outer_extra = frame->GetSize() - frame->GetClientSize();
        client.x = std::min(client.x, area.width - outer_extra.x);
        client.y = std::min(client.y, area.height - outer_extra.y);
        frame->SetClientSize(client);
        return true;
    }

    BeaconListCtrl& list_;
    LayoutMemory::Actions actions_;
    // The inner size last saved while the window was on screen.
    mutable wxSize shown_client_{0, 0};
};

// One part's settings group, beside the main window's.
class PersistentPart : public wxPersistentObject {
public:
    explicit PersistentPart(LayoutMemory::Part& part) : wxPersistentObject(&part), part_(part) {}

    wxString GetKind() const override { return wxT("Window"); }
    wxString GetName() const override { return part_.GroupName(); }
    void Save() const override { part_.Save(LayoutMemory::Values(*this)); }
    bool Restore() override
    {
        part_.Restore(LayoutMemory::Values(*this));
        return true;
    }

private:
    LayoutMemory::Part& part_;
};

}  // namespace

void LayoutMemory::Values::Set(const wxString& key, int value) const
{
    wxPersistenceManager::Get().SaveValue(group_, key, value);
}

void LayoutMemory::Values::Set(const wxString& key, const wxString& value) const
{
    wxPersistenceManager::Get().SaveValue(group_, key, value);
}

bool LayoutMemory::Values::Get(const wxString& key, int* value) const
{
    return wxPersistenceManager::Get().RestoreValue(group_, key, value);
}

bool LayoutMemory::Values::Get(const wxString& key, wxString* value) const
{
    return wxPersistenceManager::Get().RestoreValue(group_, key, value);
}

LayoutMemory::LayoutMemory(wxFrame& frame_, BeaconListCtrl& list_, int text_margin_, Actions actions_)
    : frame(frame_), list(list_), text_margin(text_margin_), actions(std::move(actions_))
{
}

LayoutMemory::~LayoutMemory()
{
    // The manager deletes the parts' groups; the parts themselves are left alone.
    for (Part* part : parts)
        wxPersistenceManager::Get().Unregister(part);
}

void LayoutMemory::Remember(Part& part)
{
    parts.push_back(&part);
}

void LayoutMemory::AddMenuItems(wxMenu& view_menu)
{
    view_menu.Append(ID_MENU_RESET_LAYOUT, _("Reset &layout"),
                     _("Window size, sorting, column widths, panes and search as when first opened"));
    frame.Bind(wxEVT_MENU, [this](wxCommandEvent&) { Reset(); }, ID_MENU_RESET_LAYOUT);
}

void LayoutMemory::Restore()
{
    // The manager owns the persistent object and saves it when the frame is
    // destroyed.
    wxPersistenceManager::Get().RegisterAndRestore(&frame, new PersistentMainWindow(&frame, list, actions));
    for (Part* part : parts)
        wxPersistenceManager::Get().RegisterAndRestore(part, new PersistentPart(*part));
}

void LayoutMemory::Save()
{
    // On a new account the settings folder may not exist yet; the toolkit
    // would not make it, and would stop the program at its end with a
    // message box saying it cannot write the file.
    const wxString folder = wxStandardPaths::Get().GetUserConfigDir();
    if (!wxDirExists(folder))
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxPersistenceManager::Get().Save(&frame);
    for (Part* part : parts)
        wxPersistenceManager::Get().Save(part);
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Flush();
}

void LayoutMemory::Reset()
{
    if (frame.IsMaximized())
        frame.Maximize(false);
    actions.reset_sort();
    list.ForgetUserWidths(text_margin);
    for (Part* part : parts)
        part->Reset();
    actions.default_size();
    Save();
}
