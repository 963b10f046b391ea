// The shell program's own pictures, by resource id: the module-state icons 5000 + state (none
// for state 4, Locked), the theme logos 10000 + theme and the fixed utilities' icons under their
// string ids (6001 to 6017). Drawn here, so that no picture file has
// to ship with the program and every machine shows the same.
#pragma once

#include <string>

#include "platform/forms/bitmap.h"
#include "platform/win32/wintypes.h"

// The picture of resource `id`. A missing resource throws `_com_error` with the forms runtime's
// error 326 ("Resource with identifier 'N' not found").
norrik::forms::Bitmap LoadResPicture(LONG id);

// Whether resource `id` exists.
bool ResPictureExists(LONG id);

// The text of string-table entry `id` in the program's own language (English): the module
// states 5000 to 5006 and the theme names 2000 to 2006. Empty for an id without a text.
std::u16string LoadResString(LONG id);
