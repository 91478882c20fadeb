// The application object: creates the main window and hands it to the
// toolkit, which owns it from then on.
#pragma once

#include <wx/app.h>

class PelkarApp : public wxApp {
public:
    bool OnInit() override;
};
