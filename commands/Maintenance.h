// Operations on the receiver as a whole: password, reboot, configuration
// file, XML status, stream cipher and firmware. Each returns 0 on success
// and -1 on failure (the firmware update -2, the shell's quit code).
#pragma once

int setpassword_command(const char* password);
int reboot_command();
int save_command(const char* fileName);
int load_command(const char* fileName);
int xmlStatus_command();
int setCipher_command(const char* keyFile);
int setCipherIterations_command(int iterations);
int showcipher_command();
int updateFirmware_command(const char* codeFile);
