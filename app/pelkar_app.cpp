#include "app/pelkar_app.h"

#include <wx/image.h>

#include "gui/main_frame.h"

bool PelkarApp::OnInit()
{
    wxInitAllImageHandlers();
    // Owned by the window tree: the toolkit deletes it after it has closed.
    auto* frame = new PelkarFrame(nullptr, wxID_ANY);
    frame->Show();
    SetTopWindow(frame);
    return true;
}
