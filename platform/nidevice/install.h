// Laying down and removing the simulated NI software of a platform root, as its installer
// would leave it: the library, the driver and the inf file under C:\WINDOWS, the vendor key
// HKLM "SOFTWARE\National Instruments", and, with a board, the board's key under
// HKLM "SYSTEM\ControlSet001\Enum" and the board file of the simulated hardware.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

namespace norrik::nidevice {

// The Windows paths the installation writes.
inline constexpr char16_t kLibraryPath[] = u"C:\\WINDOWS\\System32\\NiDMngr.dll";
inline constexpr char16_t kDriverPath[] = u"C:\\WINDOWS\\System32\\drivers\\NiDSGpib.sys";
inline constexpr char16_t kInfPath[] = u"C:\\WINDOWS\\inf\\nidevice.inf";
inline constexpr char16_t kVendorKey[] = u"SOFTWARE\\National Instruments";
inline constexpr char16_t kBoardKey[] = u"SYSTEM\\ControlSet001\\Enum\\Root\\SIMGPIB";

// Installs into the platform root in NORRIK_ROOT, copying `libraryFile` (a Linux path: the
// stand-in library) as the library. With `board` false the board is removed when present.
// Returns an empty text, or what failed.
NORRIK_API std::string InstallSimulatedSoftware(const std::string& libraryFile, bool board);
// Removes everything InstallSimulatedSoftware lays down; what is missing is skipped.
NORRIK_API void UninstallSimulatedSoftware();

}  // namespace norrik::nidevice
