/*
 * Keeps each row's texts, colour and font in rows_, from which the virtual wxListCtrl fetches what
 * it draws through OnGetItemText and OnGetItemAttr. The setters change only this stored data and
 * return true when something really changed; showing the change takes a separate RefreshRow call.
 * AppendRow and RemoveRow keep the control's item count in step with rows_. Column widths follow
 * the measured texts, except for columns marked in user_sized_, which the fitting methods leave
 * alone.
 */
#include "gui/beacon_list_ctrl.h"

#include <algorithm>

namespace {

// CellText returns a reference, so its answer for a bad index needs an object that outlives the
// call.
const std::wstring NO_TEXT;

// The widest character of `candidates` in the list's bold row font.
wxString WidestCharacter(const BeaconListCtrl& list, const wxString& candidates)
{
    // The first candidate stands in if none measures wider than 0. On a tie the earlier character
    // stays, because only a strictly greater width replaces it.
    wxString widest = candidates.Left(1);
    int widest_width = 0;
    for (const wxUniChar c : candidates) {
        const int width = list.BoldTextWidth(wxString(c), 0);
        if (width > widest_width) {
            widest_width = width;
            widest = wxString(c);
        }
    }
    return widest;
}

// The widest text each column's rows can show: a name of eight of the widest
// ISO 8859-1 character, ten-digit serial numbers and counts, the longest
// interval and voltage texts, three-digit negative levels.
std::array<wxString, BEACON_COLUMN_COUNT> WidestCellTexts(const BeaconListCtrl& list, size_t name_characters)
{
    wxString latin1;
    // 0x7F to 0x9F are control characters with no glyph of their own, so they are left out of the
    // measuring.
    for (unsigned c = 0x20; c <= 0xFF; ++c)
        if (c < 0x7F || c >= 0xA0)
            latin1 += wxUniChar(c);
    const wxString letter = WidestCharacter(list, latin1);
    const wxString digit = WidestCharacter(list, wxT("0123456789"));
    const auto repeat = [](const wxString& text, size_t times) {
        wxString out;
        for (size_t i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const wxString longest_interval_battery = repeat(digit, 5) + wxT("s/----");  // 65535 s
    return {
        repeat(digit, 2),                       // "Nbr": up to 30
        repeat(letter, name_characters),        // "Name"
        repeat(digit, 10),                      // "Serial Number": 32 bits
        longest_interval_battery,               // "Intval/Bat Lev" ("----/25.5V" is shorter)
        wxT("-") + repeat(digit, 3),            // "TX Level"
        wxT("-") + repeat(digit, 3),            // "RSSI"
        repeat(digit, 10),                      // "Packet Count": 32 bits
        wxT("+"),                               // "Rec"
    };
}

}  // namespace

// Adds up, for each column, the larger of its present width and its widest possible text in bold,
// without changing any width. A column 80 wide whose widest text measures 95 with a margin of 10
// counts as 105.
int BeaconListCtrl::WidestRowsWidth(size_t name_characters, int text_margin) const
{
    const std::array<wxString, BEACON_COLUMN_COUNT> widest = WidestCellTexts(*this, name_characters);
    int total = 0;
    for (int column = 0; column < BEACON_COLUMN_COUNT && column < GetColumnCount(); ++column)
        total += std::max(GetColumnWidth(column), BoldTextWidth(widest[static_cast<size_t>(column)], text_margin));
    return total;
}

// Report and virtual mode are added whatever style is passed in. bold_font_ is copied from
// normal_font_, so normal_font_ must stay declared before it in the class.
BeaconListCtrl::BeaconListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                               long style, const wxString& name, const wxFont& row_font)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL, wxDefaultValidator, name),
      normal_font_(row_font.IsOk() ? row_font : GetFont()),
      bold_font_(normal_font_)
{
    // The row font handed in may itself be bold, so the weight is set explicitly. The italic fonts
    // are derived afterwards to inherit the right weights.
    normal_font_.SetWeight(wxFONTWEIGHT_NORMAL);
    bold_font_.SetWeight(wxFONTWEIGHT_BOLD);
    italic_font_ = normal_font_.Italic();
    bold_italic_font_ = bold_font_.Italic();
    // Only a drag by the user ends this way; widths set here do not.
    Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& event) {
        const int column = event.GetColumn();
        if (column >= 0 && column < BEACON_COLUMN_COUNT)
            user_sized_[static_cast<size_t>(column)] = true;
        // Lets the event go on to other handlers.
        event.Skip();
    });
}

bool BeaconListCtrl::UserSized(int column) const
{
    return column >= 0 && column < BEACON_COLUMN_COUNT && user_sized_[static_cast<size_t>(column)];
}

void BeaconListCtrl::SetUserWidth(int column, int width)
{
    if (column < 0 || column >= BEACON_COLUMN_COUNT)
        return;
    SetColumnWidth(column, width);
    // Setting a width from code raises no drag event, so the column is marked by hand here.
    user_sized_[static_cast<size_t>(column)] = true;
}

void BeaconListCtrl::ForgetUserWidths(int text_margin)
{
    // The marks must go first, because FitColumns passes over marked columns.
    user_sized_.fill(false);
    FitColumns(text_margin);
}

// Measures in the row's own font, so a bold row can need more room than a plain one with the same
// text. The column is not checked here; callers keep it in range.
int BeaconListCtrl::TextWidth(const Row& row, int column, int text_margin) const
{
    int width = 0;
    int height = 0;
    GetTextExtent(wxString(row.cells[static_cast<size_t>(column)]), &width, &height, nullptr, nullptr,
                  &RowFont(row));
    return width + text_margin;
}

const wxFont& BeaconListCtrl::RowFont(const Row& row) const
{
    if (row.italic)
        return row.bold ? bold_italic_font_ : italic_font_;
    return row.bold ? bold_font_ : normal_font_;
}

// Only ever widens, and looks at one row alone; narrowing columns again is left to FitColumns.
void BeaconListCtrl::WidenColumnsFor(long row, int text_margin)
{
    if (!valid(row))
        return;
    for (int column = 0; column < BEACON_COLUMN_COUNT && column < GetColumnCount(); ++column) {
        if (UserSized(column))
            continue;
        const int needed = TextWidth(rows_[static_cast<size_t>(row)], column, text_margin);
        if (needed > GetColumnWidth(column))
            SetColumnWidth(column, needed);
    }
}

void BeaconListCtrl::AppendRow()
{
    // The row is stored and styled before SetItemCount announces it, since the list may ask for
    // its text and attributes from then on.
    Row& row = rows_.emplace_back();
    row.attr.SetTextColour(GetForegroundColour());
    row.attr.SetFont(normal_font_);
    SetItemCount(RowCount());
    // A virtual list keeps a selection of most of its rows as "all rows but
    // these", and a row added then would come selected: a beacon heard after
    // Shift+End would join a choice the user never made.
    const long added = RowCount() - 1;
    if (GetItemState(added, wxLIST_STATE_SELECTED) != 0)
        SetItemState(added, 0, wxLIST_STATE_SELECTED);
}

void BeaconListCtrl::RemoveRow(long row)
{
    if (!valid(row))
        return;
    // The list reads the row being removed while it removes it, and moves
    // the selection of the rows after it.
    DeleteItem(row);
    rows_.erase(rows_.begin() + row);
}

// False means either an unchanged text or an index out of range, so a caller can skip redrawing in
// both cases.
bool BeaconListCtrl::SetCellText(long row, int column, const std::wstring& text)
{
    if (!valid(row) || column < 0 || column >= BEACON_COLUMN_COUNT)
        return false;
    std::wstring& cell = rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
    if (cell == text)
        return false;
    cell = text;
    return true;
}

bool BeaconListCtrl::SetRowColour(long row, const wxColour& colour)
{
    if (!valid(row))
        return false;
    wxItemAttr& attr = rows_[static_cast<size_t>(row)].attr;
    if (attr.GetTextColour() == colour)
        return false;
    attr.SetTextColour(colour);
    return true;
}

bool BeaconListCtrl::SetRowBold(long row, bool bold)
{
    if (!valid(row))
        return false;
    Row& shown = rows_[static_cast<size_t>(row)];
    if (shown.bold == bold)
        return false;
    // The flag has to be set before RowFont is called, which picks the font from both flags:
    // making an italic row bold gives bold_italic_font_, not bold_font_.
    shown.bold = bold;
    shown.attr.SetFont(RowFont(shown));
    return true;
}

bool BeaconListCtrl::SetRowItalic(long row, bool italic)
{
    if (!valid(row))
        return false;
    Row& shown = rows_[static_cast<size_t>(row)];
    if (shown.italic == italic)
        return false;
    shown.italic = italic;
    shown.attr.SetFont(RowFont(shown));
    return true;
}

void BeaconListCtrl::RefreshRow(long row)
{
    if (valid(row))
        RefreshItem(row);
}

// The reference points into rows_, so it must not be kept across AppendRow or RemoveRow, and
// SetCellText changes the text behind it.
const std::wstring& BeaconListCtrl::CellText(long row, int column) const
{
    if (!valid(row) || column < 0 || column >= BEACON_COLUMN_COUNT)
        return NO_TEXT;
    return rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

bool BeaconListCtrl::RowBold(long row) const
{
    return valid(row) && rows_[static_cast<size_t>(row)].bold;
}

bool BeaconListCtrl::RowItalic(long row) const
{
    return valid(row) && rows_[static_cast<size_t>(row)].italic;
}

void BeaconListCtrl::FitColumns(int text_margin)
{
    for (int column = 0; column < BEACON_COLUMN_COUNT && column < GetColumnCount(); ++column) {
        if (UserSized(column))
            continue;
        // The heading gives the starting width, and the rows can only raise it. With a heading of
        // 60 and a margin of 10, a longest text of 85 gives 95, while one of 40 leaves 60. An
        // empty list keeps the heading's width.
        SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        int needed = 0;
        for (const Row& row : rows_)
            needed = std::max(needed, TextWidth(row, column, text_margin));
        if (needed > GetColumnWidth(column))
            SetColumnWidth(column, needed);
    }
}

// Uses the bold font whatever the rows show at present, so the result leaves room for a row that
// turns bold later.
int BeaconListCtrl::BoldTextWidth(const wxString& text, int text_margin) const
{
    int width = 0;
    int height = 0;
    GetTextExtent(text, &width, &height, nullptr, nullptr, &bold_font_);
    return width + text_margin;
}

wxString BeaconListCtrl::OnGetItemText(long item, long column) const
{
    return wxString(CellText(item, static_cast<int>(column)));
}

wxItemAttr* BeaconListCtrl::OnGetItemAttr(long item) const
{
    if (!valid(item))
        return nullptr;
    // The pointer leads into rows_, which keeps ownership, so a changed colour or font is picked
    // up the next time the list asks. A null pointer, as returned above, means the default look.
    return &rows_[static_cast<size_t>(item)].attr;
}
