// The interactive shell.
#pragma once

int taloncli(int argc, char** argv);
