/*
 * Implements the font and picture objects and the tables through which late-bound callers reach
 * them. Both factories go through Make, which creates an object and hands out its one reference,
 * and then copy the description or bitmap straight into the object's public field, past any
 * setter. Direct calls land on the get_ and put_ methods; the member tables name the same methods
 * for calls through IDispatch. ReadFont goes the other way, from an interface pointer back to a
 * plain description.
 */
#include "platform/forms/std_objects.h"

#include <iterator>

#include "platform/com/atlbase.h"
#include "platform/com/oleauto.h"
#include "platform/forms/property_params.h"

namespace norrik::forms {

namespace {

class CStdFont : public CComObjectRootEx<CComSingleThreadModel>,
                 public IDispatchImpl<IFontDisp, &kIFontDispDesc> {
 public:
  BEGIN_COM_MAP(CStdFont)
  COM_INTERFACE_ENTRY(IFontDisp)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  FontDesc m_desc;

  HRESULT get_Name(BSTR* p) override { return Text(p, m_desc.name); }
  HRESULT put_Name(BSTR v) override {
    // A null BSTR gives an empty name: SysStringLen is 0 for it, and the empty literal keeps
    // assign from getting a null pointer. Taking the length from the BSTR keeps embedded null
    // characters.
    m_desc.name.assign(v ? v : u"", SysStringLen(v));
    return S_OK;
  }
  HRESULT get_Size(double* p) override { return Get(p, m_desc.size); }
  HRESULT put_Size(double v) override {
    // Written as a negation so that NaN, for which v > 0 is false, is refused along with 0 and
    // negative sizes.
    if (!(v > 0)) return E_INVALIDARG;
    m_desc.size = v;
    return S_OK;
  }
  HRESULT get_Bold(VARIANT_BOOL* p) override { return Flag(p, m_desc.bold); }
  HRESULT put_Bold(VARIANT_BOOL v) override {
    m_desc.bold = v != VARIANT_FALSE;
    // The earlier weight is lost: a font of weight 900 that is set to bold again becomes 700.
    m_desc.weight = m_desc.bold ? 700 : 400;
    return S_OK;
  }
  HRESULT get_Italic(VARIANT_BOOL* p) override { return Flag(p, m_desc.italic); }
  HRESULT put_Italic(VARIANT_BOOL v) override { return SetFlag(m_desc.italic, v); }
  HRESULT get_Underline(VARIANT_BOOL* p) override { return Flag(p, m_desc.underline); }
  HRESULT put_Underline(VARIANT_BOOL v) override { return SetFlag(m_desc.underline, v); }
  HRESULT get_Strikethrough(VARIANT_BOOL* p) override { return Flag(p, m_desc.strikethrough); }
  HRESULT put_Strikethrough(VARIANT_BOOL v) override { return SetFlag(m_desc.strikethrough, v); }
  HRESULT get_Weight(SHORT* p) override { return Get(p, m_desc.weight); }
  HRESULT put_Weight(SHORT v) override {
    m_desc.weight = v;
    // The weight itself stays as given: 600 stays 600 with bold True, while 549 gives False.
    m_desc.bold = v >= 550;
    return S_OK;
  }
  HRESULT get_Charset(SHORT* p) override { return Get(p, m_desc.charset); }
  HRESULT put_Charset(SHORT v) override {
    m_desc.charset = v;
    return S_OK;
  }

 private:
  template <class T>
  static HRESULT Get(T* p, T v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  static HRESULT Flag(VARIANT_BOOL* p, bool v) {
    return Get<VARIANT_BOOL>(p, v ? VARIANT_TRUE : VARIANT_FALSE);
  }
  // Any nonzero value counts as True, and Flag reads it back as VARIANT_TRUE: a put of 1 is read
  // as -1.
  static HRESULT SetFlag(bool& field, VARIANT_BOOL v) {
    field = v != VARIANT_FALSE;
    return S_OK;
  }
  // The caller owns the returned string. An empty text still gives an allocated BSTR, so null here
  // means that memory ran out.
  static HRESULT Text(BSTR* p, const std::u16string& v) {
    if (!p) return E_POINTER;
    *p = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
    return *p ? S_OK : E_OUTOFMEMORY;
  }
};

class CStdPicture : public CComObjectRootEx<CComSingleThreadModel>,
                    public IDispatchImpl<IPictureDisp, &kIPictureDispDesc> {
 public:
  BEGIN_COM_MAP(CStdPicture)
  COM_INTERFACE_ENTRY(IPictureDisp)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  Bitmap m_bitmap;

  HRESULT get_Type(SHORT* p) override {
    if (!p) return E_POINTER;
    *p = m_bitmap.Empty() ? 0 : 1;
    return S_OK;
  }
  HRESULT get_Width(LONG* p) override {
    if (!p) return E_POINTER;
    *p = m_bitmap.Empty() ? 0 : m_bitmap.width;
    return S_OK;
  }
  HRESULT get_Height(LONG* p) override {
    if (!p) return E_POINTER;
    *p = m_bitmap.Empty() ? 0 : m_bitmap.height;
    return S_OK;
  }
  HRESULT GetBitmap(Bitmap* p) override {
    if (!p) return E_POINTER;
    *p = m_bitmap;
    return S_OK;
  }
};

using norrik::InvokeKind;
using namespace norrik::forms::params;

// One property makes two entries with the same DISPID, told apart by InvokeKind. The empty u""
// literal joins with the stringized name to give a UTF-16 string.
#define FONT_PROPERTY(Name, Dispid, Get, Put)                                                    \
  NORRIK_DISP_MEMBER(IFontDisp, get_##Name, Get, u"" #Name, Dispid, InvokeKind::PropGet, nullptr), \
      NORRIK_DISP_MEMBER(IFontDisp, put_##Name, Put, u"" #Name, Dispid, InvokeKind::PropPut, nullptr)

// Name has DISPID 0, which is DISPID_VALUE, so it is the font's default member.
constexpr MemberDesc kFontMembers[] = {
    FONT_PROPERTY(Name, 0, kGetText, kPutText),
    FONT_PROPERTY(Size, 2, kGetReal, kPutReal),
    FONT_PROPERTY(Bold, 3, kGetBool, kPutBool),
    FONT_PROPERTY(Italic, 4, kGetBool, kPutBool),
    FONT_PROPERTY(Underline, 5, kGetBool, kPutBool),
    FONT_PROPERTY(Strikethrough, 6, kGetBool, kPutBool),
    FONT_PROPERTY(Weight, 7, kGetShort, kPutShort),
    FONT_PROPERTY(Charset, 8, kGetShort, kPutShort),
};
#undef FONT_PROPERTY

constexpr MemberDesc kPictureMembers[] = {
    NORRIK_DISP_MEMBER(IPictureDisp, get_Type, kGetShort, u"Type", 5, InvokeKind::PropGet, nullptr),
    NORRIK_DISP_MEMBER(IPictureDisp, get_Width, kGetLong, u"Width", 3, InvokeKind::PropGet, nullptr),
    NORRIK_DISP_MEMBER(IPictureDisp, get_Height, kGetLong, u"Height", 4, InvokeKind::PropGet, nullptr),
};

// CreateInstance returns an object with a reference count of 0, so the AddRef here makes the
// caller's reference. *made is a borrowed pointer to the same object, for filling its fields, and
// is set only on success.
template <class Object, class Interface>
HRESULT Make(Interface** pp, Object** made) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  CComObject<Object>* object = nullptr;
  const HRESULT hr = CComObject<Object>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  *made = object;
  object->AddRef();
  *pp = object;
  return S_OK;
}

}  // namespace

// The classes above take the addresses of these descriptions as template arguments; the extern
// declarations in the header make that possible and give these constants external linkage.
const InterfaceDesc kIFontDispDesc = {
    u"IFontDisp", IID_IFontDisp, nullptr, kFontMembers,
    static_cast<UINT>(std::size(kFontMembers)), u"Font object", kIfDual | kIfOleAutomation};
const InterfaceDesc kIPictureDispDesc = {
    u"IPictureDisp", IID_IPictureDisp, nullptr, kPictureMembers,
    static_cast<UINT>(std::size(kPictureMembers)), u"Picture object", kIfDual | kIfOleAutomation};

HRESULT CreateStdFont(const FontDesc& desc, IFontDisp** ppFont) {
  CStdFont* font = nullptr;
  const HRESULT hr = Make<CStdFont>(ppFont, &font);
  if (SUCCEEDED(hr)) font->m_desc = desc;
  return hr;
}

HRESULT ReadFont(IFontDisp* font, FontDesc* desc) {
  if (!font || !desc) return E_POINTER;
  // Collects into a local so that *desc stays untouched when a getter fails.
  FontDesc d;
  CComBSTR name;
  VARIANT_BOOL bold = 0, italic = 0, underline = 0, strike = 0;
  HRESULT hr = font->get_Name(&name);
  if (SUCCEEDED(hr)) hr = font->get_Size(&d.size);
  if (SUCCEEDED(hr)) hr = font->get_Bold(&bold);
  if (SUCCEEDED(hr)) hr = font->get_Italic(&italic);
  if (SUCCEEDED(hr)) hr = font->get_Underline(&underline);
  if (SUCCEEDED(hr)) hr = font->get_Strikethrough(&strike);
  if (SUCCEEDED(hr)) hr = font->get_Weight(&d.weight);
  if (SUCCEEDED(hr)) hr = font->get_Charset(&d.charset);
  if (FAILED(hr)) return hr;
  d.name.assign(name.m_str ? name.m_str : u"", name.Length());
  d.bold = bold != VARIANT_FALSE;
  d.italic = italic != VARIANT_FALSE;
  d.underline = underline != VARIANT_FALSE;
  d.strikethrough = strike != VARIANT_FALSE;
  *desc = std::move(d);
  return S_OK;
}

HRESULT CreateStdPicture(const Bitmap& bitmap, IPictureDisp** ppPicture) {
  CStdPicture* picture = nullptr;
  const HRESULT hr = Make<CStdPicture>(ppPicture, &picture);
  if (SUCCEEDED(hr)) picture->m_bitmap = bitmap;
  return hr;
}

}  // namespace norrik::forms
