/*
 * Lays down the simulated software as files and registry values, and takes both away again.
 * Installation runs its steps in order, stops at the first that fails and returns a text naming
 * it; what earlier steps wrote stays in place. Removal ignores failures, so it also works on a
 * partial installation.
 */
#include "platform/nidevice/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/nidevice/bus.h"
#include "platform/win32/file_replace.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"

namespace norrik::nidevice {

namespace {

// Makes every folder of a Linux path's parent.
bool MakeParents(const std::string& file) {
  // The search starts at 1 to pass the leading slash: "/a/b/c" makes "/a", then "/a/b", and never
  // "c", which is the file itself. A folder that already exists counts as made.
  for (std::size_t at = 1; (at = file.find('/', at)) != std::string::npos; ++at) {
    std::string folder = file.substr(0, at);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Files under the root are replaced whole: whatever stood there (a named pipe, a link to a
// device) is never opened.
bool WriteFile(const std::string& path, const std::string& content) {
  return MakeParents(path) && ReplaceFileContent(path, content);
}

// `from` is the build's own file, outside the root.
bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::stringstream content;
  content << in.rdbuf();
  return WriteFile(to, content.str());
}

bool SetText(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return false;
  // The size is in bytes and includes the closing zero: a text of 3 characters gives (3 + 1) * 2 =
  // 8.
  LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

void RemoveBoard() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBoardKey);
  ::unlink(BoardFilePath().c_str());
}

}  // namespace

std::string InstallSimulatedSoftware(const std::string& libraryFile, bool board) {
  if (!CopyFile(libraryFile, MapPath(kLibraryPath))) return "cannot copy " + libraryFile + " to the library's place";
  if (!WriteFile(MapPath(kDriverPath), "Simulated GPIB device driver\n")) return "cannot write the driver file";
  if (!WriteFile(MapPath(kInfPath), "; Simulated NI-Device installation\n[Version]\nClass=GPIB\n"))
    return "cannot write the inf file";
  std::u16string vendorDevice = std::u16string(kVendorKey) + u"\\NI-Device";
  if (!SetText(HKEY_LOCAL_MACHINE, vendorDevice.c_str(), u"Path", kLibraryPath)) return "cannot write the vendor key";
  // An earlier installation may have left a board, so it is removed rather than just not written.
  if (!board) {
    RemoveBoard();
    return {};
  }
  // The instance lies below kBoardKey, so RemoveBoard's tree deletion takes it along.
  std::u16string instance = std::u16string(kBoardKey) + u"\\0000";
  if (!SetText(HKEY_LOCAL_MACHINE, instance.c_str(), u"DeviceDesc", u"Simulated GPIB board"))
    return "cannot write the board key";
  if (!WriteFile(BoardFilePath(), "simulated GPIB board 0\n")) return "cannot write the board file";
  return {};
}

void UninstallSimulatedSoftware() {
  for (const char16_t* path : {kLibraryPath, kDriverPath, kInfPath}) ::unlink(MapPath(path).c_str());
  // The whole tree goes, including values and subkeys that others put under the vendor key.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVendorKey);
  RemoveBoard();
}

}  // namespace norrik::nidevice
