// The walk of installed program components for the main window's component list.
#pragma once

#include <string>
#include <vector>

#include "platform/hullplan/hullplan.h"

class CShell;

// The version a program component carries: the text after "FileVersion=" (digits and dots, up to
// 23 characters) within its first 4 KiB, where our programs keep it in a note of their own
// (NORRIK_FILE_VERSION of platform/win32/file_version.h); empty when it has none or cannot be
// read.
std::u16string ComponentVersion(const std::string& linuxPath);

struct ComponentRow {
  std::u16string name;     // the file name
  std::u16string version;  // ComponentVersion
  std::u16string type;     // the file's type text
  std::u16string folder;   // the folder's path, as the settings write paths
};

// The rows for every ".ocx", ".dll" and ".exe" file (any case) below the parent folder of
// ComponentListFolder1 and below ComponentListFolder2, sorted by type (stable). Subfolders
// named CONFIG or USERFILE (any case) are skipped with all below them, as are linked folders;
// a folder that cannot be read is logged as an error entry and skipped. Folders are walked in
// byte order of their names, each one's subfolders before its own files; files lying directly
// in a starting folder are not listed. The pump runs after each row. Other failures end the
// program ("ListAllComponents - ", inside the walk "BuildSubFolderList - ").
std::vector<ComponentRow> ListAllComponents(CShell& shell, Hullplan::IShellConfig& config);
