// The signal pane's title strip: which beacon the pane shows and its
// figures, after an arrow that tells whether the pane is expanded. A double
// click on it collapses the pane to the strip and expands it again.
//
// GUI thread only; a child window, it dies with its parent.
#pragma once

#include <functional>

#include <wx/window.h>

class SignalTitle : public wxWindow {
public:
    // `double_clicked` runs on a double click anywhere on the strip.
    SignalTitle(wxWindow* parent, std::function<void()> double_clicked);

    void SetText(const wxString& text);
    const wxString& Text() const { return text_; }
    // The arrow points down while the pane is expanded, right while collapsed.
    void SetExpanded(bool expanded);

private:
    wxSize DoGetBestClientSize() const override;
    void OnPaint(wxPaintEvent& event);

    wxString text_;
    bool expanded_ = true;
    std::function<void()> double_clicked_;
};
