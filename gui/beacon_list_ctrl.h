// The beacon list control: a report-style list that draws every row from the
// texts, colour and weight it holds for that row (a virtual list).
//
// Why virtual: the toolkit's generic list measures each text it is handed
// with a fresh device context, about 100 us per cell. Here a change costs a
// string compare and, for a row that changed, a repaint request; the drawing
// itself happens once per frame for all the rows that changed.
//
// GUI thread only. Rows are added at the end and removed anywhere; each
// Set... returns true when the row now shows something new, and a row that
// changed is repainted after RefreshRow, which its writer calls once it has
// written the whole row.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <wx/font.h>
#include <wx/listctrl.h>

#include "core/table/beacon_columns.h"

class BeaconListCtrl : public wxListCtrl {
public:
    // The same arguments as wxListCtrl's; wxLC_REPORT | wxLC_VIRTUAL are
    // added to `style`. `row_font` is the rows' normal font; wxNullFont: the
    // list's own font, which follows the desktop's.
    BeaconListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                   const wxString& name, const wxFont& row_font);

    long RowCount() const { return static_cast<long>(rows_.size()); }
    // A blank row in the list's text colour and the normal weight after the
    // last one, never selected.
    void AppendRow();
    // Rows after `row` move up one; their selection moves with them.
    // Out-of-range rows are ignored.
    void RemoveRow(long row);

    bool SetCellText(long row, int column, const std::wstring& text);
    bool SetRowColour(long row, const wxColour& colour);
    bool SetRowBold(long row, bool bold);
    // Italic: the row's values are not live (its beacon is lost, or the
    // dongle is gone).
    bool SetRowItalic(long row, bool italic);
    // Asks for `row` to be repainted; cheap, and coalesced by the toolkit.
    void RefreshRow(long row);

    const std::wstring& CellText(long row, int column) const;
    // The row with the keyboard focus, or -1.
    long FocusedRow() const { return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED); }
    bool RowBold(long row) const;
    bool RowItalic(long row) const;

    // Each column as wide as its header and every row's text in the row's
    // own font: bold names are wider than the list's font measures. A
    // column whose width the user set by dragging keeps it.
    void FitColumns(int text_margin);
    // Widens each column the user has not sized that is too narrow for
    // `row`'s text (a rename); never narrows one.
    void WidenColumnsFor(long row, int text_margin);
    // The user dragged this column's edge.
    bool UserSized(int column) const;
    // A width the user chose (in an earlier run), kept as a dragged one is.
    void SetUserWidth(int column, int width);
    // Every column fits its contents again, as before any drag.
    void ForgetUserWidths(int text_margin);

    // The width `text` takes in a bold row (the wider weight), plus the
    // column's margin.
    int BoldTextWidth(const wxString& text, int text_margin) const;

    // The width of all the columns when each is as wide as its header or the
    // widest text its rows can ever show (a name of `name_characters` of the
    // widest ISO 8859-1 letter, ten-digit numbers, ...), whichever is wider.
    int WidestRowsWidth(size_t name_characters, int text_margin) const;

protected:
    wxString OnGetItemText(long item, long column) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;

private:
    struct Row {
        std::array<std::wstring, BEACON_COLUMN_COUNT> cells;
        bool bold = false;
        bool italic = false;
        // What OnGetItemAttr hands out: the list keeps the pointer while it
        // draws the row and never deletes it.
        mutable wxItemAttr attr;
    };

    bool valid(long row) const { return row >= 0 && row < RowCount(); }

    // The width a row's text needs in the row's own font, with the margin.
    int TextWidth(const Row& row, int column, int text_margin) const;
    const wxFont& RowFont(const Row& row) const;

    wxFont normal_font_;
    wxFont bold_font_;
    wxFont italic_font_;
    wxFont bold_italic_font_;
    std::vector<Row> rows_;
    std::array<bool, BEACON_COLUMN_COUNT> user_sized_{};
};
