/*
 * Maps forms error codes to texts and publishes them in the thread's error object. FormsErrorText
 * also decides what gets reported, since ReportFormsError acts only on codes it has a text for.
 */
#include "platform/forms/forms_errors.h"

#include "platform/com/interfaces.h"
#include "platform/com/oleauto.h"

namespace norrik::forms {

// The texts are literals: they stay valid for the whole run and the caller frees nothing.
const char16_t* FormsErrorText(HRESULT hr) {
  switch (hr) {
    case CTL_E_INVALIDCALL: return u"Invalid procedure call or argument";
    case CTL_E_TYPEMISMATCH: return u"Type mismatch";
    case CTL_E_INVALIDPROPERTYVALUE: return u"Invalid property value";
    case CTL_E_INDEXOUTOFBOUNDS: return u"Index out of bounds";
    case CTL_E_ELEMENTNOTFOUND: return u"Element not found";
    case CTL_E_KEYNOTUNIQUE: return u"Key is not unique in collection";
    case CTL_E_INVALIDKEY: return u"Invalid key";
    case CTL_E_CONTROLDELETED: return u"Control has been deleted";
    case CTL_E_IMAGELISTNOTSET: return u"ImageList must be initialized before it can be used";
    default: return nullptr;
  }
}

HRESULT ReportFormsError(HRESULT hr, const IID& iid, const char16_t* source) {
  const char16_t* text = FormsErrorText(hr);
  // Any other code, S_OK included, passes through and leaves the thread's present error object
  // untouched.
  if (!text) return hr;
  // A null source reads as an empty text, never as a missing one.
  SetThreadErrorObject(iid, source ? std::u16string_view(source) : std::u16string_view(), text);
  return hr;
}

}  // namespace norrik::forms
