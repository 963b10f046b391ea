#include "platform/xmldom/markup_scan.h"

#include <cstring>

namespace norrik::xmldom {

namespace {

// The text as code units: bytes, or UTF-16 units in either byte order.
class Units {
 public:
  explicit Units(std::string_view bytes) : m_bytes(bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2) {
      m_wide = (at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0) ||
               (at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<');
      m_bigEndian = (at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<');
    }
  }
  std::size_t size() const { return m_wide ? m_bytes.size() / 2 : m_bytes.size(); }
  char16_t operator[](std::size_t i) const {
    if (!m_wide) return static_cast<unsigned char>(m_bytes[i]);
    auto lo = static_cast<unsigned char>(m_bytes[2 * i + (m_bigEndian ? 1 : 0)]);
    auto hi = static_cast<unsigned char>(m_bytes[2 * i + (m_bigEndian ? 0 : 1)]);
    return static_cast<char16_t>(lo | (hi << 8));
  }
  // The units of a byte order mark at the start, which are no character of the text.
  std::size_t MarkUnits() const {
    if (m_wide) return size() > 0 && (*this)[0] == 0xFEFF ? 1 : 0;
    return m_bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  }
  // Whether a unit continues a character begun before it (a UTF-8 continuation byte, or the
  // second half of a surrogate pair): it adds nothing to a position.
  bool Continues(char16_t unit) const {
    return m_wide ? unit >= 0xDC00 && unit <= 0xDFFF : unit >= 0x80 && unit <= 0xBF;
  }

 private:
  std::string_view m_bytes;
  bool m_wide = false;
  bool m_bigEndian = false;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : m_text(text), m_n(m_text.size()) {}

  std::optional<std::size_t> Find(std::size_t limit) {
    while (m_pos < m_n) {
      if (m_text[m_pos] != u'<') {
        ++m_pos;
        continue;
      }
      if (At("<!--")) {
        SkipPast("-->");
      } else if (At("<![CDATA[")) {
        SkipPast("]]>");
      } else if (At("<?")) {
        SkipPast("?>");
      } else if (At("<!")) {
        SkipDeclaration();
      } else if (At("</")) {
        SkipPast(">");
      } else if (auto crowded = StartTag(limit)) {
        return crowded;
      }
    }
    return std::nullopt;
  }

  MarkupPosition PositionOf(std::size_t offset) const {
    MarkupPosition at{1, 1};
    for (std::size_t i = m_text.MarkUnits(); i < offset; ++i) {
      char16_t c = m_text[i];
      if (c == u'\n' || (c == u'\r' && !(i + 1 < m_n && m_text[i + 1] == u'\n'))) {
        ++at.line;
        at.linepos = 1;
      } else if (c != u'\r' && !m_text.Continues(c)) {
        ++at.linepos;
      }
    }
    return at;
  }

 private:
  bool At(std::string_view ascii) const {
    if (m_pos + ascii.size() > m_n) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
      if (m_text[m_pos + i] != static_cast<char16_t>(ascii[i])) return false;
    return true;
  }
  void SkipPast(std::string_view end) {
    while (m_pos < m_n && !At(end)) ++m_pos;
    m_pos = m_pos < m_n ? m_pos + end.size() : m_n;
  }
  // From a quote to just past its partner.
  void SkipQuoted() {
    char16_t quote = m_text[m_pos++];
    while (m_pos < m_n && m_text[m_pos] != quote) ++m_pos;
    if (m_pos < m_n) ++m_pos;
  }
  // "<!DOCTYPE ...>" with its internal subset, whose declarations, comments and processing
  // instructions may hold brackets, quotes and '>' of their own. Entity text is not looked
  // into here: the loader looks at each entity's text as the parser declares it.
  void SkipDeclaration() {
    m_pos += 2;
    int brackets = 0;
    while (m_pos < m_n) {
      char16_t c = m_text[m_pos];
      if (c == u'"' || c == u'\'') {
        SkipQuoted();
      } else if (brackets > 0 && At("<!--")) {
        SkipPast("-->");
      } else if (brackets > 0 && At("<?")) {
        SkipPast("?>");
      } else {
        ++m_pos;
        if (c == u'[') ++brackets;
        else if (c == u']' && brackets > 0) --brackets;
        else if (c == u'>' && brackets == 0) return;
      }
    }
  }
  // Counts the attributes of the start tag at the cursor by their '=' outside quotes.
  std::optional<std::size_t> StartTag(std::size_t limit) {
    ++m_pos;
    std::size_t count = 0;
    while (m_pos < m_n) {
      char16_t c = m_text[m_pos];
      if (c == u'"' || c == u'\'') {
        SkipQuoted();
        continue;
      }
      if (c == u'>' || c == u'<') return std::nullopt;
      if (c == u'=' && ++count > limit) return m_pos;
      ++m_pos;
    }
    return std::nullopt;
  }

  Units m_text;
  std::size_t m_n;
  std::size_t m_pos = 0;
};

}  // namespace

std::optional<MarkupPosition> FindCrowdedStartTag(std::string_view text, std::size_t limit) {
  // Every '=' the scan counts holds a byte 0x3D, whether the units are bytes or UTF-16 in either
  // order: a text with no more such bytes than the limit has no crowded tag, and looking for
  // those bytes (memchr, many at a time) is many times faster than scanning the markup.
  std::size_t equals = 0;
  for (const char* p = text.data(); equals <= limit;) {
    p = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(text.data() + text.size() - p)));
    if (!p) return std::nullopt;
    ++equals;
    ++p;
  }
  Scanner scanner(text);
  std::optional<std::size_t> at = scanner.Find(limit);
  if (!at) return std::nullopt;
  return scanner.PositionOf(*at);
}

}  // namespace norrik::xmldom
