// The window tests' shared helpers (gui_test_support.h), one copy for every
// test program that drives the toolkit.
#include "tests/gui/gui_test_support.h"

#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/config.h>
#include <wx/dataobj.h>
#include <wx/stdpaths.h>

namespace gui_test {

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool pump_until(const std::function<bool()>& done, int timeout_ms)
{
    const double deadline = now_ms() + timeout_ms;
    for (;;) {
        if (done())
            return true;
        if (now_ms() > deadline)
            return false;
        wxYield();
        wxTheApp->ProcessPendingEvents();
        // Idle time is when closed windows are really deleted.
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void use_config_folder(const std::string& folder)
{
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    // The program's own layout; the next wxConfigBase::Get() reads the folder.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    delete wxConfigBase::Set(nullptr);
}

void pump_for(int ms)
{
    pump_until([] { return false; }, ms);
}

wxString clipboard_text()
{
    wxString text = "<nothing readable>";
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data))
            text = data.GetText();
        wxTheClipboard->Close();
    }
    return text;
}

bool put_on_clipboard(const wxString& text)
{
    if (!wxTheClipboard->Open())
        return false;
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
    return true;
}

void click_button(wxButton* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

}  // namespace gui_test
