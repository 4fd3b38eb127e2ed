// The login state shared by every operation, the operations that establish
// and drop it, the receiver listing, and the checks every operation makes.
#pragma once

#include "receiver/Receiver.h"

// The current receiver, whether a login succeeded on it, and its address.
extern Receiver* hdev;
extern bool loggedIn;
extern char deviceIPStr[20];

// Wait of the liveness test and of a reconnection, in milliseconds.
constexpr int LIVENESS_TIMEOUT_MS = 4000;

int login_command(const char* address, int waitMs, bool interactive, const char* password);
int logout_command();
int list_command();

bool validIP(const char* text);
bool validMask(const char* text);

// The login check and the liveness check; false after printing their message.
bool standardChecks();
// True when the current receiver has `p`; else prints the message and is false.
bool modelHas(ReceiverParameter p);
// Takes a fresh status into the current values (results ignored).
void refreshStatus();

// Where the operations print: standard output.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
