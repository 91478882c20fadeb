// The application object: creates the main window and hands it to the
// toolkit, which owns it from then on.
#pragma once

#include <wx/app.h>

#include "platform/standard_descriptors.h"

class PelkarApp : public wxApp {
public:
    // --help and --version are answered on the terminal before the toolkit
    // needs a display; the program then ends without a window.
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
};

// The program's entry point. Before the toolkit opens its first file (the
// display's socket, a theme, the catalog), a closed standard descriptor is
// held, so that nothing the toolkit or a library writes to standard error
// lands in a file the program opened. Windows keeps the toolkit's own
// entry point (WinMain).
#ifdef _WIN32
#define MORV_IMPLEMENT_APP(app_class) wxIMPLEMENT_APP(app_class);
#else
#define MORV_IMPLEMENT_APP(app_class)                 \
    wxIMPLEMENT_APP_NO_MAIN(app_class);               \
    int main(int argc, char** argv)                   \
    {                                                 \
        if (!platform::hold_standard_descriptors())   \
            return 1;                                 \
        return wxEntry(argc, argv);                   \
    }
#endif
