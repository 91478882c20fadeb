// Beacon report decoding: filled in with the beacon table.
#include "link/beacon.h"
