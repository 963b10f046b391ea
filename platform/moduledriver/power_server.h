// The module power server inside the module driver's library: its class object.
#pragma once

#include "platform/com/combase.h"

namespace norrik::moduledriver {

// The class object of CLSID_ModulePower; CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT GetPowerClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

}  // namespace norrik::moduledriver
