// A temporary platform root whose event log is registered, and its central entries as text.
#pragma once

#include <string>
#include <vector>

#include "platform/com/combase.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/process.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "platform/win32/text.h"

struct EventLogRoot : norrik::testing::TempRoot {
  explicit EventLogRoot(bool registerLog = true) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // as the forms runtime does at start
    if (registerLog)
      registered =
          norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                      {norrik::testing::BinPath("libnorrik-tallyrec.so")}) == 0;
  }
  // "type:id:text" for every central entry, in order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
      out.push_back(std::to_string(e.type) + ":" + std::to_string(e.id) + ":" +
                    norrik::Utf16ToUtf8(e.text));
    return out;
  }
  // The texts of the information entries with number 0, in order.
  std::vector<std::string> Informations() const {
    std::vector<std::string> out;
    for (const auto& e : Entries())
      if (e.rfind("4:0:", 0) == 0) out.push_back(e.substr(4));
    return out;
  }
  bool registered = false;
};
