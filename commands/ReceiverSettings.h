// Changing the current receiver's network addresses and status destinations,
// its tuner, LNB supply and DVB-S2 settings, and the CAM watchdog interval.
// Each returns 0 when the setting was written, -1 otherwise, after printing
// its message.
#pragma once

int setip_command(const char* ip, const char* mask);
int gateway_command(const char* ip);
int igmp_command(const char* onOff);
int bsp_command(int port);
int usp_command(int port);
int usa_command(const char* ip);
int sym_command(float megaSymbols);
int rfreq_command(float megaHertz);
int receivermode_command(const char* mode);
int modcod_command(const char* modcod);
int setGoldCode_command(int code);
int isi_command(bool on);
int setISI_command(int identifier);
int setCAMWatchdog_command(int seconds);
int lnbpower_command(bool on);
int lnbvoltage_command(const char* range);
int linecompensation_command(bool on);
int lnbpolarization_command(const char* polarization);
int lnbtone_command(bool on);
int lnbtonefreq_command(const char* frequency);

// The MODCOD number of a MODCOD text ("3/4 8PSK", "3/48PSK", "any"), or -1
// when the text names none of the offered MODCODs.
int modcodValue(const char* text);

// Case-insensitive comparison of the first strlen(word) characters of `text`.
bool startsWithWord(const char* text, const char* word);

// The on/off rule of both front ends: a word beginning with "on" is true, one
// beginning with "off" false; anything else prints `refusal` and is false.
bool onOffWord(const char* word, bool& on, const char* refusal);
