// The translation dictionary and the translator a form translates itself with.
//
// A dictionary is one UTF-8 XML file:
//
//   <Dictionary>
//     <Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport></Language>
//     <Language><Name>French</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport></Language>
//     <Entry><Text>Ready</Text><Text>Prêt</Text></Entry>
//   </Dictionary>
//
// Languages are indexed from 0 in file order; the first is the language the program's own texts
// are written in. An entry's texts follow the same order; a missing or empty one leaves the
// original. A Locale or CodePageSupport that is not a number reads as 0; other elements are
// ignored. With no file (or one without languages) there is one language, English (1033).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/wintypes.h"

namespace norrik::forms {

struct DictionaryLanguage {
  std::u16string name;
  LONG locale = 0;
  bool codePageSupport = false;
};

class NORRIK_API Dictionary {
 public:
  Dictionary();
  // Loads the file `path` names (a platform path); a path that names no file leaves English
  // alone. A file that is no well-formed XML throws `_com_error` (E_FAIL) whose description
  // names the file and the line.
  void Load(const std::u16string& path);
  LONG LanguageCount() const { return static_cast<LONG>(m_languages.size()); }
  // Language `index` (0 to LanguageCount - 1); E_INVALIDARG (thrown) outside.
  const DictionaryLanguage& Language(LONG index) const;
  // Whether some language of the dictionary has `locale` and its code page supports it.
  bool IvIsLocaleSupportedByCodePage(LONG locale) const;
  // `text` in language `index`; the text itself when there is no translation.
  std::u16string Translate(const std::u16string& text, LONG index) const;

 private:
  std::vector<DictionaryLanguage> m_languages;
  std::map<std::u16string, std::vector<std::u16string>> m_entries;
};

// A form's translator: a dictionary and the language the form shows. Setting Language calls
// the retranslate callback so the form shows its texts anew.
class NORRIK_API Translator {
 public:
  Dictionary& Dict() { return m_dictionary; }
  const Dictionary& Dict() const { return m_dictionary; }
  LONG Language() const { return m_language; }
  // E_INVALIDARG (thrown) for an index that is no language of the dictionary.
  void SetLanguage(LONG index);
  std::u16string Translate(const std::u16string& text) const {
    return m_dictionary.Translate(text, m_language);
  }
  void OnRetranslate(std::function<void()> callback) { m_retranslate = std::move(callback); }

 private:
  Dictionary m_dictionary;
  LONG m_language = 0;
  std::function<void()> m_retranslate;
};

}  // namespace norrik::forms
