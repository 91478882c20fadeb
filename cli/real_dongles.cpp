// The real build: the system's hidapi finds the dongles; nothing to prepare.
#include "cli/command.h"

void prepare_dongles() {}
void finish_dongles() {}
