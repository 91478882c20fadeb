/*
 * Paints one line of text after a tree button and passes double clicks on. The setters ask for a
 * repaint only when the value differs, so repeated calls with the same text cost no paint. A
 * double click leaves the arrow as it is: it runs the owner's callback, and the arrow turns when
 * SetExpanded is called.
 */
#include "gui/signal_title.h"

#include <utility>

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/intl.h>
#include <wx/renderer.h>
#include <wx/settings.h>

namespace {

constexpr int PAD_DIP = 4;

}  // namespace

SignalTitle::SignalTitle(wxWindow* parent, std::function<void()> double_clicked)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, wxT("signal_title")),
      double_clicked_(std::move(double_clicked))
{
    // wxAutoBufferedPaintDC in OnPaint requires this style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetToolTip(_("Double-click to collapse or expand the signal history"));
    Bind(wxEVT_PAINT, &SignalTitle::OnPaint, this);
    // The callback must not be empty: calling an empty std::function throws.
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { double_clicked_(); });
}

void SignalTitle::SetText(const wxString& text)
{
    if (text == text_)
        return;
    text_ = text;
    Refresh();
}

void SignalTitle::SetExpanded(bool expanded)
{
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    Refresh();
}

wxSize SignalTitle::DoGetBestClientSize() const
{
    // One line of text: its width leaves the pane free to be narrower.
    const int pad = FromDIP(PAD_DIP);
    return wxSize(-1, GetCharHeight() + 2 * pad);
}

void SignalTitle::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    const int pad = FromDIP(PAD_DIP);
    const int arrow = GetCharHeight();
    // The button is a square as high as a line of text; without the expanded flag it is drawn
    // collapsed.
    wxRendererNative::Get().DrawTreeItemButton(this, dc, wxRect(pad, (size.y - arrow) / 2, arrow, arrow),
                                               expanded_ ? static_cast<int>(wxCONTROL_EXPANDED) : 0);
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    // Padding on both sides of the arrow: with a pad of 4 and an arrow of 16 the text starts at
    // 24.
    const int left = 2 * pad + arrow;
    dc.DrawText(wxControl::Ellipsize(text_, dc, wxELLIPSIZE_END, size.x - left - pad), left,
                (size.y - dc.GetCharHeight()) / 2);
    // A line under the strip sets it off from the plot.
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
    dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
}
