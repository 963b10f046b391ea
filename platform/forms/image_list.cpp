/*
 * Stores pictures in a vector and finds them by key or by 1-based index, where 0 stands for no
 * picture. Resolve turns a VARIANT into such an index, which Picture and Key then accept. Failures
 * come back as HRESULTs or null pointers, and no error object is set here.
 */
#include "platform/forms/image_list.h"

#include "platform/com/oleauto.h"
#include "platform/forms/forms_errors.h"

namespace norrik::forms {

HRESULT ImageList::Add(std::u16string key, Bitmap picture) {
  // Empty keys skip this test, so several pictures may go without one.
  if (!key.empty() && IndexOfKey(key) != 0) return CTL_E_KEYNOTUNIQUE;
  if (picture.width != m_width || picture.height != m_height) return CTL_E_INVALIDPROPERTYVALUE;
  m_images.push_back({std::move(key), std::move(picture)});
  return S_OK;
}

LONG ImageList::IndexOfKey(std::u16string_view key) const {
  if (key.empty()) return 0;
  for (std::size_t i = 0; i < m_images.size(); ++i)
    if (m_images[i].key == key) return static_cast<LONG>(i + 1);
  return 0;
}

// The pointer leads into m_images, so a later Add may invalidate it; keep the index instead.
const Bitmap* ImageList::Picture(LONG index) const {
  return index >= 1 && index <= Count() ? &m_images[static_cast<std::size_t>(index - 1)].picture
                                        : nullptr;
}

const std::u16string* ImageList::Key(LONG index) const {
  return index >= 1 && index <= Count() ? &m_images[static_cast<std::size_t>(index - 1)].key
                                        : nullptr;
}

HRESULT ImageList::Resolve(const VARIANT& image, LONG* index) const {
  if (!index) return E_POINTER;
  *index = 0;
  const VARIANT* v = &image;
  // Unwraps one level of reference, as when a caller passes a Variant variable.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
      return S_OK;
    case VT_ERROR:
      return v->scode == DISP_E_PARAMNOTFOUND ? S_OK : CTL_E_TYPEMISMATCH;
    case VT_BSTR: {
      // A null BSTR counts as an empty text, which matches no key and so ends in
      // CTL_E_ELEMENTNOTFOUND.
      const LONG found =
          IndexOfKey(std::u16string_view(v->bstrVal ? v->bstrVal : u"", SysStringLen(v->bstrVal)));
      if (found == 0) return CTL_E_ELEMENTNOTFOUND;
      *index = found;
      return S_OK;
    }
    default: {
      VARIANT number;
      VariantInit(&number);
      // A VT_I4 result owns no memory, so number needs no VariantClear.
      if (FAILED(VariantChangeType(&number, v, 0, VT_I4))) return CTL_E_TYPEMISMATCH;
      if (number.lVal < 1 || number.lVal > Count()) return CTL_E_INDEXOUTOFBOUNDS;
      *index = number.lVal;
      return S_OK;
    }
  }
}

}  // namespace norrik::forms
