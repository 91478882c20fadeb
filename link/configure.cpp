// The configure command: filled in with the edit dialog.
#include "link/beacon.h"
