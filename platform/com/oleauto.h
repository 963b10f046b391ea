// OLE Automation functions: BSTR, VARIANT, SAFEARRAY and the thread's error object.
#pragma once

#include <string_view>

#include "platform/com/interfaces.h"

extern "C" {

// ---- BSTR ----------------------------------------------------------------------------------
// A BSTR points at UTF-16 text preceded by its length in bytes (32 bits) and followed by a NUL.
// A null BSTR is a valid empty text for readers, but stays distinct from an allocated empty one.

// Copies `psz` up to its first NUL. A null `psz` gives null. Null when memory runs out.
NORRIK_API BSTR SysAllocString(const OLECHAR* psz);
// Allocates `ui` characters, copying them from `pch` when it is not null (embedded NULs kept);
// with a null `pch` the characters are left zeroed. Null when memory runs out.
NORRIK_API BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui);
// Allocates `len` bytes copied from `psz` (or zeroed), for byte strings carried in a BSTR.
NORRIK_API BSTR SysAllocStringByteLen(const char* psz, UINT len);
// Replaces *pbstr with a copy of `psz`; FALSE (and *pbstr unchanged) when memory runs out.
NORRIK_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
NORRIK_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
// Length in characters (0 for null).
NORRIK_API UINT SysStringLen(BSTR bstr);
// Length in bytes (0 for null).
NORRIK_API UINT SysStringByteLen(BSTR bstr);
// Frees a BSTR; null is ignored.
NORRIK_API void SysFreeString(BSTR bstr);

// ---- VARIANT -------------------------------------------------------------------------------
NORRIK_API void VariantInit(VARIANT* pvarg);
// Releases what the variant owns (BSTR, interface, array) and leaves it VT_EMPTY.
// By-reference variants own nothing. DISP_E_BADVARTYPE for an unknown type.
NORRIK_API HRESULT VariantClear(VARIANT* pvarg);
// Clears `pvargDest`, then makes it a deep copy of `pvargSrc` (BSTRs and arrays copied,
// interfaces AddRef'd). By-reference sources are copied as references.
NORRIK_API HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// As VariantCopy, but a by-reference source is copied as the value it refers to.
NORRIK_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc);
// Converts `pvarSrc` to type `vt` into `pvargDest` (which may be the same variant; it must hold
// a valid value, which is cleared on success). On failure the destination is left unchanged.
// Types: EMPTY, NULL, the integers (I1, UI1, I2, UI2, I4, UI4, INT, UINT, I8, UI8), R4, R8,
// BOOL (-1/0), BSTR, DISPATCH, UNKNOWN and arrays (copied when the type is the same); BYREF
// sources are read through. Rules:
// - reals to integers round half to even; a value out of range is DISP_E_OVERFLOW;
// - any non-zero number is BOOL -1; BOOL reads as -1/0 (True is all bits set, so it gives an
//   unsigned type its largest value: 255 for UI1);
// - text to a number: locale-neutral decimal text ("-1.5E3"), blanks around allowed, else
//   DISP_E_TYPEMISMATCH; "True"/"False" in any case also convert to BOOL;
// - numbers to text: integers in decimal, R8 with at most 15 significant digits (R4 7),
//   exponent form from 1E+15 and below 1E-04 ("1E+20", "1.5E-07"); BOOL gives "-1"/"0", or
//   "True"/"False" with VARIANT_ALPHABOOL (or VARIANT_LOCALBOOL);
// - EMPTY gives 0, False or "" (an allocated empty text); NULL converts only to NULL and EMPTY;
//   anything converts to EMPTY;
// - a DISPATCH converted to a value type reads its default member (DISPID_VALUE, property get,
//   no arguments) and converts that; a null object or VARIANT_NOVALUEPROP is
//   DISP_E_TYPEMISMATCH; a failing Invoke gives its own result;
// - DISPATCH to UNKNOWN and UNKNOWN to DISPATCH query the object (E_NOINTERFACE becomes
//   DISP_E_TYPEMISMATCH); a null object stays null;
// - a one-dimensional array of UI1 and a BSTR convert into each other byte for byte.
// Results: E_INVALIDARG (null pointer), DISP_E_BADVARTYPE (unknown type, or a BYREF target),
// DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, E_OUTOFMEMORY.
NORRIK_API HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags,
                                     VARTYPE vt);
NORRIK_API HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID lcid,
                                       USHORT wFlags, VARTYPE vt);

// ---- SAFEARRAY -----------------------------------------------------------------------------
// Element types supported: UI1, I2, I4, R8, BOOL, BSTR, VARIANT, UNKNOWN, DISPATCH.
NORRIK_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
NORRIK_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// DISP_E_ARRAYISLOCKED while data is accessed; frees the elements (BSTRs, VARIANTs, interfaces).
NORRIK_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
NORRIK_API HRESULT SafeArrayLock(SAFEARRAY* psa);
NORRIK_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
NORRIK_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
NORRIK_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
NORRIK_API UINT SafeArrayGetDim(SAFEARRAY* psa);
NORRIK_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
// nDim is one-based; DISP_E_BADINDEX for a dimension the array lacks.
NORRIK_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
NORRIK_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
NORRIK_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Deep copy (BSTRs and VARIANTs copied, interfaces AddRef'd).
NORRIK_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// rgIndices holds one index per dimension, in the order of the bounds given to SafeArrayCreate
// (dimension 1 first). The elements are stored with the first index varying fastest, as on the
// platform. Copies in and out: a BSTR element is given and received as a BSTR, an interface
// element as the interface pointer, a VARIANT element through a VARIANT*. DISP_E_BADINDEX for
// an index outside its bounds.
NORRIK_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
NORRIK_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

// ---- Error objects -------------------------------------------------------------------------
// Each thread holds at most one error object.
NORRIK_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces the thread's error object (null clears it). dwReserved must be 0.
NORRIK_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Takes the thread's error object: S_OK with it, or S_FALSE with null when there is none.
// The thread's slot is empty afterwards.
NORRIK_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

}  // extern "C"

namespace norrik {
// Makes the thread's error object one holding `guid`, `source` and `description` (both texts
// set, even when empty; no help file, help context 0): what CreateErrorInfo, its setters and
// SetErrorInfo do together, in a single allocation. E_OUTOFMEMORY leaves the thread's error
// object as it was.
NORRIK_API HRESULT SetThreadErrorObject(REFGUID guid, std::u16string_view source,
                                        std::u16string_view description);
// The one way to empty an EXCEPINFO that Invoke filled: frees its three texts (description,
// source, help file; null ones are fine) and zeroes every field, so the structure may be given
// to the next Invoke.
NORRIK_API void ClearExcepInfo(EXCEPINFO& excepInfo);
}  // namespace norrik

#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10
