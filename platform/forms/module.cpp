// The module object of libnorrik-forms.so: it counts the live objects the forms make (nodes,
// collections, fonts, pictures), so that a server that hands them out can tell whether it may
// be unloaded.
#include "platform/com/atlbase.h"
#include "platform/forms/forms_module.h"

CComModule _Module;

namespace norrik::forms {

HRESULT FormsCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

}  // namespace norrik::forms
