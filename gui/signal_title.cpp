/*
 * Paints the strip and picks its text at paint time, so a resize alone can switch to a shorter or
 * longer title. The setters store their value and ask for a repaint only when it changed.
 * Measuring and painting use the same padding and arrow size and must stay in step.
 */
#include "gui/signal_title.h"

#include <utility>

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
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
    // wxAutoBufferedPaintDC in OnPaint needs this style; it also leaves the whole background to
    // that handler.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetToolTip(_("Double-click to collapse or expand the signal history"));
    Bind(wxEVT_PAINT, &SignalTitle::OnPaint, this);
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { double_clicked_(); });
}

void SignalTitle::SetTexts(std::vector<wxString> texts)
{
    // Text() and ShownText() take the first and last element, so the vector must never be empty.
    if (texts.empty())
        texts.emplace_back();
    if (texts == texts_)
        return;
    texts_ = std::move(texts);
    Refresh();
}

int SignalTitle::TextRoom() const
{
    const int pad = FromDIP(PAD_DIP);
    // Must match where OnPaint starts the text. With a padding of 4, a character height of 16 and
    // a width of 300, the text starts at 24 and has 272 left.
    return GetClientSize().x - (2 * pad + GetCharHeight()) - pad;
}

wxString SignalTitle::ShownText() const
{
    const int room = TextRoom();
    for (const wxString& text : texts_)
        if (GetTextExtent(text).x <= room)
            return text;
    // Reached when no title fits. The cast is there because the DC takes a non-const window; it
    // only measures here.
    wxClientDC dc(const_cast<SignalTitle*>(this));
    dc.SetFont(GetFont());
    return wxControl::Ellipsize(texts_.back(), dc, wxELLIPSIZE_END, room);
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
    wxRendererNative::Get().DrawTreeItemButton(this, dc, wxRect(pad, (size.y - arrow) / 2, arrow, arrow),
                                               expanded_ ? static_cast<int>(wxCONTROL_EXPANDED) : 0);
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    const int left = 2 * pad + arrow;
    dc.DrawText(ShownText(), left, (size.y - dc.GetCharHeight()) / 2);
    // A line under the strip sets it off from the plot.
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
    dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
}
