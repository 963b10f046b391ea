// The flat progress bar control: a value between 0 and Max, drawn as the filled part.
#pragma once

#include "platform/win32/wintypes.h"

struct FlatProgressBar {
  LONG Value = 0;
  LONG Max = 100;
  bool Visible = true;
};
