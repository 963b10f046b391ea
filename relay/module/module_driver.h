// Reaching the platform's module-driver server: one running instance per operation, and driver
// failures as COM errors of the calling operation.
#pragma once

#include "platform/com/atlbase.h"
#include "platform/moduledriver/moduledriver.h"

// Throws _com_error for a failed `hr` or a null `result`, tagged with `iid`. Make the call
// before, never among the arguments: their order is not fixed.
void CheckDriverCall(HRESULT hr, const void* result, REFIID iid);

// Creates a driver instance in `context`, runs it (OleRun) and asks it for IModuleDriver;
// throws _com_error (IID_IModuleDriver) when any step fails.
CComPtr<IModuleDriver> CreateModuleDriver(DWORD context);
