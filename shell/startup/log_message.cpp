/*
 * Writes the shell's log entries, with one COM event-log object per call, and its debugger lines.
 * LogMessage lays out a block for errors and warnings, WriteEventLogEntry a single entry; both
 * hand a list to Write, which sends it in order and falls back to DebugLine for what it cannot
 * write. Each function swallows its exceptions, because one leaving a noexcept function would end
 * the program.
 */
#include "shell/startup/log_message.h"

#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/debug.h"
#include "platform/win32/text.h"

namespace {

struct Entry {
  LONG level;
  std::u16string text;
};

void Write(LONG number, const std::vector<Entry>& entries) noexcept {
  try {
    CComPtr<IEventLog> log;
    CComPtr<ILog> typed;
    CComPtr<ICentralizedEventLog> central;
    CComPtr<IEventLogTarget> target;  // held for the length of the call, as the log expects
    if (SUCCEEDED(CoCreateInstance(TallyrecLib::CLSID_EventLog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IEventLog, reinterpret_cast<void**>(&log)))) {
      // The query results are not checked here: a failed one leaves its pointer null, which the
      // test before each write catches.
      log->QueryInterface(IID_ILog, reinterpret_cast<void**>(&typed));
      log->QueryInterface(IID_ICentralizedEventLog, reinterpret_cast<void**>(&central));
      log->QueryInterface(IID_IEventLogTarget, reinterpret_cast<void**>(&target));
      if (central) central->put_UseCentralizedLog(TRUE);
    }
    for (const Entry& e : entries) {
      // Starting at E_FAIL sends the entry to the debugger when an interface is missing. The
      // fallback works per entry: if only the third of five fails, that one alone goes there.
      HRESULT hr = E_FAIL;
      if (typed && central && target) {
        CComBSTR text(e.text.c_str());
        hr = e.level == kLogError     ? typed->LogError(number, text)
             : e.level == kLogWarning ? typed->LogWarning(number, text)
                                      : typed->LogInformation(number, text);
      }
      if (FAILED(hr)) DebugLine(e.text);
    }
  } catch (...) {
    // Out of memory: nothing is left to report with.
  }
}

}  // namespace

void DebugLine(const std::u16string& message) noexcept {
  try {
    const std::u16string line = u"{Wrenchbay6} " + message;
    OutputDebugStringW(line.c_str());
  } catch (...) {
  }
}

void LogMessage(LONG level, LONG number, const std::u16string& text) noexcept {
  // The try covers building the strings and the list, which can run out of memory before Write's
  // own try begins.
  try {
    const std::u16string stars(53, u'*');
    switch (level) {
      case kLogError:
        Write(number, {{kLogError, stars},
                       {kLogError, u"E R R O R  !"},
                       {kLogError, stars},
                       {kLogError, u"   " + text},
                       {kLogError, stars}});
        break;
      case kLogWarning:
        Write(number, {{kLogWarning, u"   #"},
                       {kLogWarning, u"  # #    W A R N I N G  !"},
                       {kLogWarning, u" # ! #"},
                       {kLogWarning, u"#######"},
                       {kLogWarning, u"         " + text}});
        break;
      case kLogInformation:
        Write(number, {{kLogInformation, text}});
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void WriteEventLogEntry(LONG level, LONG number, const std::u16string& text) noexcept {
  // Write logs a level it does not know as information, so other levels, such as 0 or 4, are
  // stopped here.
  if (level != kLogError && level != kLogWarning && level != kLogInformation) return;
  try {
    Write(number, {{level, text}});
  } catch (...) {
  }
}
