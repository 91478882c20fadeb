// The application object: creates the main window and hands it to the
// toolkit, which owns it from then on.
#pragma once

#include <wx/app.h>

class PelkarApp : public wxApp {
public:
    // --help and --version are answered on the terminal before the toolkit
    // needs a display; the program then ends without a window.
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
};
