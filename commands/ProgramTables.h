// The program-level tables of the current receiver: the mini PAT, the CAM's
// program list, forwarding a video program's PIDs to a destination, and on
// the video receivers the video program list and the program guide. Each
// operation returns 0 on success and -1 on failure, after its messages.
#pragma once

#include <string>

int addpat_command(int program, int pmtPid, bool applyNow);
int delpat_command(int program, bool applyNow);
int showpat_command();
int addcam_command(int program, bool applyNow);
int delcam_command(int program, bool applyNow);
int showcam_command();
int addvidwiz_command(const char* ip, int port, int program, bool scrambled, int pmtPid, int videoPid, int audioPid,
                      int pcrPid, int telexPid);
int delvideoprogram_command(const char* ip, int port, int program);
int showvideo_command();
int addVProgram_command(int program, const char* ip, int port);
int delVProgram_command(int program, const char* ip, int port);
int showPrograms_command();
int showGuide_command();

// Lookups in the pending values (row index, or -1).
int programIndex(int program);
int getProgramNumber(int pmtPid);  // the PAT's program of a PMT PID, or -1
int camIndex(int program);
int vprogramIndex(int program);
int programGuideIndex(int program);
int vdestinationIndex(const std::string& ip, int port);
