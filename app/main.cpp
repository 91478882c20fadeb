// The configurator with the real rf-dongle (the system's hidapi).
#include "app/pelkar_app.h"

wxIMPLEMENT_APP(PelkarApp);
