// The signal pane's title strip: which beacon the pane shows and its
// figures, after an arrow that tells whether the pane is expanded. A double
// click on it collapses the pane to the strip and expands it again.
//
// GUI thread only; a child window, it dies with its parent.
#pragma once

#include <functional>
#include <vector>

#include <wx/window.h>

class SignalTitle : public wxWindow {
public:
    // `double_clicked` runs on a double click anywhere on the strip.
    SignalTitle(wxWindow* parent, std::function<void()> double_clicked);

    void SetText(const wxString& text) { SetTexts({text}); }
    // The title and shorter ones, longest first: the strip shows the
    // longest that fits (the last, cut short, where none does).
    void SetTexts(std::vector<wxString> texts);
    // The longest title.
    const wxString& Text() const { return texts_.front(); }
    // The title the strip shows at its width now.
    wxString ShownText() const;
    // The arrow points down while the pane is expanded, right while collapsed.
    void SetExpanded(bool expanded);

private:
    wxSize DoGetBestClientSize() const override;
    void OnPaint(wxPaintEvent& event);

    // The room the text has at the strip's width now.
    int TextRoom() const;

    std::vector<wxString> texts_{wxString()};
    bool expanded_ = true;
    std::function<void()> double_clicked_;
};
