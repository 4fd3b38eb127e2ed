// The status reports of the current receiver.
#pragma once

int showdevice_command();
int showlaninterface_command();
int showsatelliteinterface_command();
int showlnb_command();
int showtraffic_command();
