// The configurator over the simulated dongle: a demo dongle with beacons is
// plugged in before the main window (and with it the link) starts.
#include <wx/intl.h>
#include <wx/window.h>

#include "app/pelkar_app.h"
#include "sim/demo_scene.h"

class DemoApp : public PelkarApp {
public:
    bool OnInit() override
    {
        sim::start_demo_scene();
        if (!PelkarApp::OnInit())
            return false;
        // Never taken for the real thing.
        if (wxWindow* frame = GetTopWindow())
            frame->SetLabel(frame->GetLabel() + _(" (demo: simulated dongle)"));
        return true;
    }

    // The main window is gone and the link stopped: end the scene's thread.
    int OnExit() override
    {
        sim::stop_demo_scene();
        return PelkarApp::OnExit();
    }
};

MORV_IMPLEMENT_APP(DemoApp)
