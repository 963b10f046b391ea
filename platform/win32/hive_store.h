// The registry's hive store, used by the Reg* functions only (registry.cpp): for each hive, its
// file under $NORRIK_ROOT/registry/, the tree parsed from it, the locks that make writers take
// turns and this thread's batch of pending writes (RegistryBatch, declared in registry.h).
//
// A process keeps the tree it parsed last for each file and parses again only when the file's
// identity (device, inode, size, modification time) changes; trees handed out are never changed
// afterwards, so readers share them without a lock. A write replaces the whole file atomically
// (a temporary file renamed over it) while the writer holds the hive's mutex in this process and
// its lock file between processes.
#pragma once

#include <functional>
#include <memory>

#include "platform/win32/registry.h"
#include "platform/win32/registry_tree.h"

namespace norrik {

// Hives are numbered 0 (HKEY_CLASSES_ROOT), 1 (HKEY_CURRENT_USER), 2 (HKEY_LOCAL_MACHINE).
inline constexpr int kHiveCount = 3;

// The number of a predefined hive handle; -1 for any other handle.
int HiveIndex(HKEY h);
// u"HKEY_CLASSES_ROOT" ... and u"HKCR" ... of a hive number in [0, kHiveCount).
const char16_t* HiveLongName(int hive);
const char16_t* HiveShortName(int hive);

// The tree this thread reads for `hive`: its open batch's pending copy when the batch has
// written the hive, else the file's current content (an empty tree when there is no file).
// ERROR_BADDB when the file cannot be read or parsed.
LSTATUS CurrentTree(int hive, std::shared_ptr<const RegNode>& root);

// Runs `edit` on a private copy of the hive under the hive's locks and stores the copy when the
// edit succeeds and sets `changed`. Inside a batch the copy is kept (and the locks held) until
// the batch commits. An edit that fails must fail before it changes anything. ERROR_CANTWRITE
// when the locks cannot be taken within 30 seconds or the file cannot be written.
using Edit = std::function<LSTATUS(RegNode& root, bool& changed)>;
LSTATUS ModifyHive(int hive, const Edit& edit);

}  // namespace norrik
