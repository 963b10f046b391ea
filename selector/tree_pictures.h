// The nine node pictures of the control's image list, drawn by the control itself: 24 x 24
// pixels with a transparent background. The group nodes get small folders in muted tints and an
// open chevron ("Node"), so that only the check and option pictures draw the eye.
#pragma once

#include <string_view>

#include "platform/forms/bitmap.h"
#include "platform/forms/image_list.h"

namespace branchpicker {

// The picture for one of the image keys of kTreeImageKeys; an empty bitmap for any other key.
norrik::forms::Bitmap DrawTreePicture(std::u16string_view key);

// Adds the nine pictures to `list` (24 x 24) in list order. The result of the first failing Add.
HRESULT FillTreeImages(norrik::forms::ImageList& list);

}  // namespace branchpicker
