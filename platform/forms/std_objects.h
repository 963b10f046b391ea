// The standard font and picture objects (StdFont, StdPicture), as far as controls need them for
// their Font and MouseIcon properties: hosts and property bags pass them around as IFontDisp
// and IPictureDisp, and late-bound clients read and set their members through IDispatch.
//
// Both are plain value holders without locks: one thread (the user-interface thread) uses an
// object at a time.
#pragma once

#include <string>

#include "platform/com/atlcom.h"
#include "platform/com/typeinfo.h"
#include "platform/forms/bitmap.h"

// A font: name, size in points, style flags, weight and character set.
struct IFontDisp : IDispatch {
  virtual HRESULT get_Name(BSTR* pName) = 0;
  virtual HRESULT put_Name(BSTR Name) = 0;
  virtual HRESULT get_Size(double* pSize) = 0;
  // E_INVALIDARG for a size that is not above 0.
  virtual HRESULT put_Size(double Size) = 0;
  virtual HRESULT get_Bold(VARIANT_BOOL* pBold) = 0;
  virtual HRESULT put_Bold(VARIANT_BOOL Bold) = 0;  // also sets Weight to 700 or 400
  virtual HRESULT get_Italic(VARIANT_BOOL* pItalic) = 0;
  virtual HRESULT put_Italic(VARIANT_BOOL Italic) = 0;
  virtual HRESULT get_Underline(VARIANT_BOOL* pUnderline) = 0;
  virtual HRESULT put_Underline(VARIANT_BOOL Underline) = 0;
  virtual HRESULT get_Strikethrough(VARIANT_BOOL* pStrikethrough) = 0;
  virtual HRESULT put_Strikethrough(VARIANT_BOOL Strikethrough) = 0;
  virtual HRESULT get_Weight(SHORT* pWeight) = 0;
  virtual HRESULT put_Weight(SHORT Weight) = 0;  // Bold follows: True from 550 up
  virtual HRESULT get_Charset(SHORT* pCharset) = 0;
  virtual HRESULT put_Charset(SHORT Charset) = 0;

 protected:
  ~IFontDisp() = default;
};
DECLARE_INTERFACE_IID(IFontDisp, "{BEF6E003-A874-101A-8BBA-00AA00300CAB}");

// A picture: its type (0 none, 1 bitmap) and size in pixels; C++ code reads its pixels.
struct IPictureDisp : IDispatch {
  virtual HRESULT get_Type(SHORT* pType) = 0;
  virtual HRESULT get_Width(LONG* pWidth) = 0;
  virtual HRESULT get_Height(LONG* pHeight) = 0;
  // A copy of the pixels (not reachable through IDispatch). E_POINTER for a null place.
  virtual HRESULT GetBitmap(norrik::forms::Bitmap* pBitmap) = 0;

 protected:
  ~IPictureDisp() = default;
};
DECLARE_INTERFACE_IID(IPictureDisp, "{7BF80981-BF32-101A-8BBA-00AA00300CAB}");

namespace norrik::forms {

extern const InterfaceDesc kIFontDispDesc;
extern const InterfaceDesc kIPictureDispDesc;

// What a font holds, for creating and comparing fonts in C++.
struct FontDesc {
  std::u16string name = u"MS Sans Serif";
  double size = 8.25;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  SHORT weight = 400;
  SHORT charset = 0;
  bool operator==(const FontDesc&) const = default;
};

// Makes a new font object holding `desc` (one reference, the caller's). E_POINTER for a null
// place, E_OUTOFMEMORY.
NORRIK_API HRESULT CreateStdFont(const FontDesc& desc, IFontDisp** ppFont);
// Reads every member of `font` into *desc; the first failing getter's result.
NORRIK_API HRESULT ReadFont(IFontDisp* font, FontDesc* desc);
// Makes a new picture object over a copy of `bitmap` (an empty bitmap gives type 0).
NORRIK_API HRESULT CreateStdPicture(const Bitmap& bitmap, IPictureDisp** ppPicture);

}  // namespace norrik::forms
