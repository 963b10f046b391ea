// The errors the forms runtime and its controls report, as the HRESULTs a client sees.
//
// The controls raise their run-time errors in the control facility (0x800A....), numbered as
// the forms runtime numbers them, and set the calling thread's error object with the runtime's
// own text so that late-bound hosts read the same description as early-bound ones.
#pragma once

#include "platform/com/types.h"

namespace norrik::forms {

// An error number of the forms runtime as an HRESULT (severity error, facility control).
constexpr HRESULT FormsError(unsigned number) { return MAKE_HRESULT(1, 0xA, number); }

inline constexpr HRESULT CTL_E_TYPEMISMATCH = FormsError(13);          // "Type mismatch"
inline constexpr HRESULT CTL_E_INVALIDPROPERTYVALUE = FormsError(380);  // "Invalid property value"
inline constexpr HRESULT CTL_E_INDEXOUTOFBOUNDS = FormsError(35600);   // "Index out of bounds"
inline constexpr HRESULT CTL_E_ELEMENTNOTFOUND = FormsError(35601);    // "Element not found"
inline constexpr HRESULT CTL_E_KEYNOTUNIQUE = FormsError(35602);       // "Key is not unique in collection"
inline constexpr HRESULT CTL_E_INVALIDKEY = FormsError(35603);         // "Invalid key"
inline constexpr HRESULT CTL_E_CONTROLDELETED = FormsError(35605);     // "Control has been deleted"
inline constexpr HRESULT CTL_E_IMAGELISTNOTSET = FormsError(35613);    // "ImageList must be initialized before it can be used"
inline constexpr HRESULT CTL_E_INVALIDCALL = FormsError(5);            // "Invalid procedure call or argument"

// The runtime's text for one of the errors above; null for any other code.
NORRIK_API const char16_t* FormsErrorText(HRESULT hr);

// Sets the thread's error object for `hr` (its text from FormsErrorText, the source `source`,
// the interface `iid`) and returns `hr`. Codes without a text are returned unreported.
NORRIK_API HRESULT ReportFormsError(HRESULT hr, const IID& iid, const char16_t* source);

}  // namespace norrik::forms
