// Which platform the relay runs on, from the identification records of the platform's own
// controllers at (0, 0, 0, 15) and (0, 0, 1, 15).
#pragma once

#include "platform/win32/wintypes.h"

// Writes the platform type (kPlatformOther, kPlatformNorrik, kPlatformTarvo or
// kPlatformTarvoPowered, see bridge_config.h) and answers true, always: a driver that cannot be
// made or a call that fails gives kPlatformOther. On a Tarvo platform it also sets up the unit
// controller's register 7 for its expansion and asks the driver to initialise again when that
// changed it.
bool DetectPlatformType(DWORD* platformType);
