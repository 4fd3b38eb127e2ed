// The batch front end: acts on the parsed switches in a fixed order.
#pragma once

#include "batch/Cmdline.h"

void executeCommands(s_Cmdline* cmdline);
