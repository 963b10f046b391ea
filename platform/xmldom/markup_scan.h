// One pass over a document's markup, before the parser sees it, that finds a start tag with
// more attributes than allowed. libxml2 checks an element's attributes for repeats pairwise
// once it has read them all, so one element with 100,000 attributes holds it for tens of
// seconds before any callback could refuse it; this pass looks at each character once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/win32/wintypes.h"

namespace norrik::xmldom {

struct MarkupPosition {
  LONG line = 0;     // from 1; LF, CR LF and a lone CR each end a line, as the parser counts
  LONG linepos = 0;  // characters from 1
};

// Where the first attribute beyond `limit` stands in a start tag of `text`, or nullopt when
// every start tag holds at most `limit` (namespace declarations count as attributes).
// `text` is a whole document, in UTF-16 (told by its byte order mark or its first '<') or in
// an encoding that keeps ASCII's bytes (UTF-8, the Windows and ISO code pages), or entity text
// in UTF-8. Comments, CDATA sections, processing instructions, end tags and the document type
// declaration are stepped over, and quoted values may hold '>' and '='. Markup that is not
// well-formed is never an error here: the parser reports it.
std::optional<MarkupPosition> FindCrowdedStartTag(std::string_view text, std::size_t limit);

}  // namespace norrik::xmldom
