// The terminal's modes while the shell runs: raw for the line editor, its
// own for password prompts and while stopped, restored on every way out.
#include "shell/Shell.h"
#include "shell/ShellParts.h"

#include <algorithm>

#include <dlfcn.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libcli.h>
}

#include "batch/Batch.h"
#include "batch/Cmdline.h"
#include "link/Version.h"
#include "commands/Maintenance.h"
#include "commands/PidTables.h"
#include "commands/ProgramTables.h"
#include "commands/ReceiverSettings.h"
#include "commands/Reports.h"
#include "commands/Session.h"
#include "discovery/ReceiverSearch.h"


namespace shell {


termios savedTerminal;
bool terminalSaved = false;

void restoreTerminal() {
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void onFatalSignal(int signal) {
    restoreTerminal();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

termios rawSettings;

// Ctrl-Z: the terminal gets its own settings back while the shell is
// stopped, and the shell's again when it is continued (fg).
void onStop(int) {
    const int savedErrno = errno;
    restoreTerminal();
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);  // stopped here until continued
    ::signal(SIGTSTP, onStop);
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
    errno = savedErrno;
}

void rawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    terminalSaved = true;
    termios& raw = rawSettings;
    raw = savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);  // the shell library ends a line at the carriage return
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, onFatalSignal);
    ::signal(SIGTSTP, onStop);
}

// Runs `prompting` (which reads a password line) with the terminal's own
// settings, then returns to the shell's.
int withLineInput(const std::function<int()>& prompting) {
    restoreTerminal();
    const int r = prompting();
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
    return r;
}

}  // namespace shell
