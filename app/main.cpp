// The configurator with the real rf-dongle (the system's hidapi).
#include "app/pelkar_app.h"

MORV_IMPLEMENT_APP(PelkarApp)
