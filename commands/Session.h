// The login state shared by every operation, the operations that establish
// and drop it, the receiver listing, and the checks every operation makes.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "receiver/Receiver.h"

// The current receiver, whether a login succeeded on it, and its address.
extern Receiver* hdev;
extern bool loggedIn;
extern char deviceIPStr[20];

// Wait of the liveness test and of a reconnection, in milliseconds.
constexpr int LIVENESS_TIMEOUT_MS = 4000;

// What the firmware operation returns after a download attempt: the image
// was taken, or it was not. Both end the shell.
constexpr int FIRMWARE_LOADED = -2;
constexpr int FIRMWARE_NOT_LOADED = -3;

// True when an operation's result reports a failure (every result but 0 and
// FIRMWARE_LOADED).
inline bool operationFailed(int result) { return result != 0 && result != FIRMWARE_LOADED; }

// `heard`: the receiver at `address` as a status request has just found it,
// so that the login does not ask for its status once more to find it.
int login_command(const char* address, int waitMs, bool interactive, const char* password,
                  std::unique_ptr<Receiver> heard = nullptr);

// Whether every setting of the receiver was read: at the login, or, where
// a table did not answer then, now. A configuration is saved only from
// settings all read.
bool settingsAllRead();

// Why the last login failed (the reason is also on standard error).
enum class LoginFailure { None, BadAddress, Locked, NoAnswer, NoConnection, Refused };
LoginFailure lastLoginFailure();

// How long a login waits for another talon on this host to release the
// receiver (--lock-wait); two minutes unless set.
void setLockWaitSeconds(int seconds);
// A reason added to an operation's message, on standard error ("talon: ...",
// a line of its own even where the message before it ended without one).
void reason(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Called each time a login has taken its receiver's lock (talon-fleet's
// workers start their deadline there).
void onReceiverLocked(void (*hook)());
int logout_command();
int list_command();

bool validIP(const char* text);
bool validMask(const char* text);

// What a table lookup that checks the receiver's liveness first returns when
// that check failed (its message printed): not "no such row".
constexpr int LOOKUP_NOT_RESPONDING = -2;

// The login check and the liveness check; false after printing their message.
bool standardChecks();
bool loginCheck();
bool livenessCheck();
// With the latch on (the batch front end), once the liveness check has failed
// it fails at once, with its message, until the next login: a receiver that
// died does not cost every later operation its own wait.
void latchLivenessFailure(bool on);
// True when the current receiver has `p`; else prints the message and is false.
bool modelHas(ReceiverParameter p);
// Takes a fresh status into the current values (results ignored).
void refreshStatus();

// One pending value an operation puts into the current receiver.
struct PendingValue {
    ReceiverParameter parameter;
    std::string text;
};
// Sets the values in order with setParameter. When one is refused, the ones
// already set get back the pending value and mark they had, so a refused
// change never leaves part of itself waiting for the next apply.
bool setPendingValues(std::initializer_list<PendingValue> values);
// setPendingValues, then apply(ALL_PARAMETERS) when every value was taken.
bool writeValues(std::initializer_list<PendingValue> values);

// One pending table cell an operation sets, and the same undo rule: when a
// cell is refused, the ones already set get back the pending text they had.
struct PendingCell {
    ReceiverParameter parameter;
    int row;
    std::string text;
};
bool setPendingCells(const std::vector<PendingCell>& cells);

// The current receiver's table helpers: the number of rows a size parameter
// gives (never negative), and one cell of a set.
int tableRows(ReceiverParameter sizeParameter);
const ParameterValue* cell(ReceiverParameter column, int row, ParameterSet set);

// Reads a password typed without echo after `prompt` (on standard error),
// into `word`. False when the input ended or the user pressed Ctrl-C: the
// caller then abandons what it asked for.
bool readPassword(const char* prompt, std::string& word);

// Where the operations print: standard output.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
