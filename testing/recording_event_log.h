// An event log for tests: registered in process under the event log's CLSID, it records what
// the code under test asks of it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/combase.h"

namespace norrik::testing {

// One WriteEntry call, its text converted to the ANSI code page.
struct RecordedEntry {
  LONG type;
  LONG id;
  std::string text;
};

// What the recording event log objects did, and how they answer. The test sets the answers
// before the code under test creates an object; every field is guarded by `lock` while a
// registration lives (read the entries through Entries()).
struct EventLogRecord {
  std::mutex lock;
  int creations = 0;           // objects created
  int live = 0;                // objects not yet released
  int centralCalls = 0;        // put_UseCentralizedLog calls
  BOOL lastCentral = FALSE;    // the last value put
  bool offerCentral = true;    // objects answer ICentralizedEventLog
  bool refuseEntries = false;  // WriteEntry fails with E_FAIL
  std::vector<RecordedEntry> entries;

  // A copy of the entries written so far, in order.
  std::vector<RecordedEntry> Entries() {
    std::lock_guard<std::mutex> g(lock);
    return entries;
  }
};

// Joins the multithreaded apartment and registers the recording event log's class object
// (CLSCTX_INPROC_SERVER, multiple use) for the life of the object; every object it makes
// records into `record`, which must outlive the registration and every object created. One
// registration at a time per process.
class RecordingEventLogRegistration {
 public:
  explicit RecordingEventLogRegistration(EventLogRecord& record);
  ~RecordingEventLogRegistration();
  RecordingEventLogRegistration(const RecordingEventLogRegistration&) = delete;
  RecordingEventLogRegistration& operator=(const RecordingEventLogRegistration&) = delete;

  // What CoRegisterClassObject returned.
  HRESULT result() const { return hr_; }

 private:
  DWORD cookie_ = 0;
  HRESULT hr_ = E_FAIL;
};

}  // namespace norrik::testing
