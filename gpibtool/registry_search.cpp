/*
 * Walks a registry tree with an explicit stack of open keys, looking for a text. FindInRegistry
 * tests the starting key's values, then draws subkeys one by one from the key on top of the stack.
 * A subkey's name is tested first; then it is opened, pushed, and its values go through
 * ValuesHold. A match closes all the keys still on the stack.
 */
#include "gpibtool/registry_search.h"

#include <vector>

namespace {

constexpr DWORD kRoom = 200;

struct Frame {
  HKEY key = nullptr;
  std::string path;
  DWORD nextSubkey = 0;
};

bool Contains(const char* bytes, std::size_t size, std::string_view text) {
  return std::string_view(bytes, size).find(text) != std::string_view::npos;
}

// Whether one of the key's values holds the text in its name or REG_SZ data.
bool ValuesHold(HKEY key, std::string_view text) {
  for (DWORD index = 0;; ++index) {
    char name[kRoom];
    BYTE data[kRoom];
    DWORD nameRoom = kRoom;
    DWORD dataRoom = kRoom;
    DWORD type = REG_NONE;
    LSTATUS status = RegEnumValueA(key, index, name, &nameRoom, nullptr, &type, data, &dataRoom);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return false;
    if (Contains(name, std::min(nameRoom, kRoom), text)) return true;
    if (type == REG_SZ && Contains(reinterpret_cast<const char*>(data), std::min(dataRoom, kRoom), text)) return true;
  }
}

}  // namespace

bool FindInRegistry(HKEY root, const std::string& keyPath, std::string_view text) {
  std::vector<Frame> stack;
  auto open = [&](const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    stack.push_back({key, path, 0});
    return true;
  };
  auto leaveAll = [&] {
    for (Frame& frame : stack) RegCloseKey(frame.key);
    stack.clear();
  };
  if (!open(keyPath)) return false;
  if (ValuesHold(stack.back().key, text)) {
    leaveAll();
    return true;
  }
  while (!stack.empty()) {
    Frame& frame = stack.back();
    char name[kRoom];
    DWORD nameRoom = kRoom;
    // The index advances before the status is checked, so a name that does not fit is passed over,
    // not asked for again.
    LSTATUS status = RegEnumKeyExA(frame.key, frame.nextSubkey++, name, &nameRoom, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    // Running out of subkeys ends up here too; the parent then resumes at its own nextSubkey.
    if (status != ERROR_SUCCESS) {
      RegCloseKey(frame.key);
      stack.pop_back();
      continue;
    }
    std::string_view subkey(name, std::min(nameRoom, kRoom));
    if (subkey.find(text) != std::string_view::npos) {
      leaveAll();
      return true;
    }
    std::string path = frame.path + "\\" + std::string(subkey);  // `frame` may move with the push
    // A subkey that does not open pushes nothing, and the walk goes on with the current key.
    if (open(path) && ValuesHold(stack.back().key, text)) {
      leaveAll();
      return true;
    }
  }
  return false;
}
