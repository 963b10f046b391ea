// The parameter lists of plain property accessors, for the interface descriptions of the forms'
// objects and controls: a get takes the value's place (retval), a put the value.
#pragma once

#include "platform/com/typeinfo.h"

namespace norrik::forms::params {

inline constexpr WORD kIn = PARAMFLAG_FIN;
inline constexpr WORD kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

inline constexpr ParamDesc kGetText[] = {{u"pVal", VT_BSTR, kRetval}};
inline constexpr ParamDesc kPutText[] = {{u"Val", VT_BSTR, kIn}};
inline constexpr ParamDesc kGetBool[] = {{u"pVal", VT_BOOL, kRetval}};
inline constexpr ParamDesc kPutBool[] = {{u"Val", VT_BOOL, kIn}};
inline constexpr ParamDesc kGetShort[] = {{u"pVal", VT_I2, kRetval}};
inline constexpr ParamDesc kPutShort[] = {{u"Val", VT_I2, kIn}};
inline constexpr ParamDesc kGetLong[] = {{u"pVal", VT_I4, kRetval}};
inline constexpr ParamDesc kGetSingle[] = {{u"pVal", VT_R4, kRetval}};
inline constexpr ParamDesc kPutSingle[] = {{u"Val", VT_R4, kIn}};
inline constexpr ParamDesc kGetReal[] = {{u"pVal", VT_R8, kRetval}};
inline constexpr ParamDesc kPutReal[] = {{u"Val", VT_R8, kIn}};
inline constexpr ParamDesc kGetVariant[] = {{u"pVal", VT_VARIANT, kRetval}};
inline constexpr ParamDesc kPutVariant[] = {{u"Val", VT_VARIANT, kIn}};

}  // namespace norrik::forms::params
