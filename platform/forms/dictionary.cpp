/*
 * Reads translations from an XML file into a language list and a map from each original text to
 * its texts in all languages, then answers lookups by language index. The position of a Language
 * and of a Text inside its Entry is the only link between the two, so file order matters
 * throughout. Lookups fall back to the original text instead of failing; a malformed file or a bad
 * language index throws. Translator adds the current language and tells its form when that is set.
 */
#include "platform/forms/dictionary.h"

#include "platform/com/comdef.h"
#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "platform/xmldom/xml_tree.h"

namespace norrik::forms {

namespace {

using xmldom::XmlTree;

[[noreturn]] void Raise(HRESULT hr, const std::u16string& description) {
  ThrowComError(hr, GUID{}, u"Dictionary", description);
}

// Looks at direct children only and keeps document order, which callers rely on for language
// indexes.
std::vector<std::uint32_t> ElementChildren(const XmlTree& tree, std::uint32_t node,
                                           std::u16string_view name) {
  std::vector<std::uint32_t> out;
  const auto& n = tree.Node(node);
  for (std::uint32_t i = 0; i < n.childCount; ++i) {
    std::uint32_t child = tree.Child(node, i);
    if (child != xmldom::kNoNode && tree.Node(child).kind == NODE_ELEMENT &&
        tree.Node(child).name == name)
      out.push_back(child);
  }
  return out;
}

std::u16string ChildText(const XmlTree& tree, std::uint32_t node, std::u16string_view name) {
  auto children = ElementChildren(tree, node, name);
  return children.empty() ? std::u16string() : tree.Text(children.front());
}

LONG NumberOrZero(const std::u16string& text) {
  std::size_t end = 0;
  LONG value = WcsToLong(text, &end);
  // The whole text must be consumed, so "1033x" gives 0 and not 1033.
  return end == text.size() && !text.empty() ? value : 0;
}

}  // namespace

Dictionary::Dictionary() : m_languages{{u"English", 1033, true}} {}

void Dictionary::Load(const std::u16string& path) {
  // Resetting first means that every early return, and the throw for malformed XML, leaves English
  // alone with no entries from an earlier Load. References handed out by Language end here too.
  m_languages = {{u"English", 1033, true}};
  m_entries.clear();
  if (!FileCanBeOpenedForReading(path)) return;
  xmldom::LoadResult loaded = xmldom::LoadXmlFile(path);
  if (loaded.error.errorCode != 0)
    Raise(E_FAIL, u"The dictionary " + path + u" is malformed at line " +
                      Utf8ToUtf16(std::to_string(loaded.error.line)) + u": " + loaded.error.reason);
  const XmlTree& tree = *loaded.tree;
  const std::uint32_t root = tree.DocumentElement();
  if (root == xmldom::kNoNode || tree.Node(root).name != u"Dictionary") return;
  std::vector<DictionaryLanguage> languages;
  for (std::uint32_t l : ElementChildren(tree, root, u"Language"))
    languages.push_back({ChildText(tree, l, u"Name"), NumberOrZero(ChildText(tree, l, u"Locale")),
                         NumberOrZero(ChildText(tree, l, u"CodePageSupport")) != 0});
  if (languages.empty()) return;
  m_languages = std::move(languages);
  for (std::uint32_t e : ElementChildren(tree, root, u"Entry")) {
    std::vector<std::u16string> texts;
    for (std::uint32_t t : ElementChildren(tree, e, u"Text")) texts.push_back(tree.Text(t));
    // Text 0 is both the key and the first language's text. Empty texts further on are kept to
    // hold their place: with "Ready", "", "Bereit", index 1 falls back to "Ready" and index 2
    // gives "Bereit". A repeated key replaces the earlier entry.
    if (!texts.empty() && !texts.front().empty()) m_entries[texts.front()] = std::move(texts);
  }
}

const DictionaryLanguage& Dictionary::Language(LONG index) const {
  if (index < 0 || index >= LanguageCount()) Raise(E_INVALIDARG, u"Invalid language index.");
  return m_languages[static_cast<std::size_t>(index)];
}

bool Dictionary::IvIsLocaleSupportedByCodePage(LONG locale) const {
  for (const auto& l : m_languages)
    if (l.locale == locale && l.codePageSupport) return true;
  return false;
}

std::u16string Dictionary::Translate(const std::u16string& text, LONG index) const {
  auto it = m_entries.find(text);
  if (it == m_entries.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size())
    return text;
  const std::u16string& translated = it->second[static_cast<std::size_t>(index)];
  return translated.empty() ? text : translated;
}

void Translator::SetLanguage(LONG index) {
  // Must come before the assignment, so that a refused index keeps the old language and triggers
  // no retranslation.
  m_dictionary.Language(index);  // throws for an index outside the dictionary
  m_language = index;
  if (m_retranslate) m_retranslate();
}

}  // namespace norrik::forms
