// The rule for node identifiers, shared by the store and its test face.
#include <algorithm>

#include "platform/knobstore/knobstore.h"

namespace norrik::knobstore {

bool IsPlainIdentifier(std::u16string_view id) {
  if (id.empty() || id == u"." || id == u"..") return false;
  return std::none_of(id.begin(), id.end(),
                      [](char16_t c) { return c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F; });
}

}  // namespace norrik::knobstore
