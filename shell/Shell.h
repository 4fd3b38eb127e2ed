// The interactive shell on libcli: the command tree, its callbacks and word
// readers, the help listing with its pager, the idle time-out.
#pragma once

// Runs the shell and returns the exit status: 0 when it ended by exit, quit,
// end of input or the idle time-out; 3 when commands came from a pipe or
// file and one of them failed; the batch status when start-up switches did
// not log in.
int taloncli(int argc, char** argv);

// Word readers of the callbacks. An integer (decimal, 0x hexadecimal or
// leading-0 octal, trailing white space allowed): `index` when read; -1
// after "Parameter too large to represent"; else, when `required`, -1 after
// "Missing or malformed integer value", otherwise index - 1 silently.
int mygetIntOpt(int count, char** words, int index, int* out, bool required);
// The same for a real number.
int mygetFloatOpt(int count, char** words, int index, float* out, bool required);
// Up to `max` integers from `index` on into a new list the caller frees;
// the number read, or 0 / -1 after their messages.
int mygetIntOpts(int count, char** words, int index, int** list, int min, int max);

// Calls `each` with the full name, help line and usage text (usage may be
// null) of every listed shell command, in the order of the command tree; for
// the manual page.
void forEachShellCommand(void (*each)(const char* name, const char* help, const char* usage, void* context),
                         void* context);
