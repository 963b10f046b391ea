#include "modelserver/frame/process_statics.h"

#include "modelserver/frame/error_manager.h"
#include "modelserver/frame/event_log_connection.h"
#include "modelserver/frame/exception_log.h"
#include "platform/com/combase.h"

ProcessStatics::ProcessStatics(const std::string& strViewerPath) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // its result is of no consequence
  LumetraError::ErrorManagerInstance();
  LumetraError::OpenTraceSession(strViewerPath);  // the server runs with or without a viewer
  ReleaseEventLogAtExit();  // starts empty, whatever ran before
}

ProcessStatics::~ProcessStatics() {
  ReleaseEventLogAtExit();
  LumetraError::CloseTraceSession();
  LumetraError::DeleteErrorManager();
  CoUninitialize();
}
