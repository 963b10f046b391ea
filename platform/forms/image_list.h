// ImageList: the ordered, keyed pictures a TreeView draws its nodes with.
//
// Pictures are numbered from 1 in the order they were added; a key names at most one picture
// (keys compare exactly; an empty key names none). A TreeView keeps a pointer to its list, so
// the list must outlive the trees that use it. Not safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/forms/bitmap.h"

namespace norrik::forms {

class NORRIK_API ImageList {
 public:
  // Every picture of the list has this size; Add refuses others.
  ImageList(int imageWidth, int imageHeight) : m_width(imageWidth), m_height(imageHeight) {}

  // Appends `picture` under `key`. CTL_E_KEYNOTUNIQUE for a key already used,
  // CTL_E_INVALIDPROPERTYVALUE for a picture of another size; the list is then unchanged.
  HRESULT Add(std::u16string key, Bitmap picture);

  LONG Count() const { return static_cast<LONG>(m_images.size()); }
  int ImageWidth() const { return m_width; }
  int ImageHeight() const { return m_height; }
  // The 1-based index of the picture named `key`, or 0 when none is (an empty key names none).
  LONG IndexOfKey(std::u16string_view key) const;
  // The picture and key at a 1-based index; null for an index outside 1..Count.
  const Bitmap* Picture(LONG index) const;
  const std::u16string* Key(LONG index) const;

  // The picture a node's Image names: a text is a key, a number a 1-based index; Empty, Null
  // or an omitted argument name no picture (*index 0). CTL_E_ELEMENTNOTFOUND for a key the list
  // lacks, CTL_E_INDEXOUTOFBOUNDS for an index outside 1..Count, CTL_E_TYPEMISMATCH for any
  // other type.
  HRESULT Resolve(const VARIANT& image, LONG* index) const;

 private:
  struct Entry {
    std::u16string key;
    Bitmap picture;
  };
  int m_width;
  int m_height;
  std::vector<Entry> m_images;
};

}  // namespace norrik::forms
