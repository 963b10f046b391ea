// The forms library as a whole.
#pragma once

#include "platform/com/types.h"

namespace norrik::forms {

// S_OK when no object the forms made (node, collection, font, picture) is alive, else S_FALSE.
// A server whose clients may hold such objects answers DllCanUnloadNow with S_FALSE while this
// does, for the objects' code goes when the server's library goes.
NORRIK_API HRESULT FormsCanUnloadNow();

}  // namespace norrik::forms
