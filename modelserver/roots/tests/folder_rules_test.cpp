/*
 * Checks with tables of literal paths how a folder text gets its closing separator and how a path
 * is cut to its folder.
 */
#include <gtest/gtest.h>

#include "modelserver/roots/folder_rules.h"

namespace {

// The added separator follows the last one in the text: "C:\mixed/last" gains a slash, while
// "Apps", having none, gains a backslash.
TEST(FolderRules, SeparatorIsAddedOnlyWhenMissingAndMatchesTheText) {
  struct Case {
    std::u16string text, folder;
  } cases[] = {
      {u"C:\\Apps", u"C:\\Apps\\"},
      {u"C:\\Apps\\", u"C:\\Apps\\"},
      {u"", u""},
      {u"/opt/apps", u"/opt/apps/"},
      {u"/opt/apps/", u"/opt/apps/"},
      {u"C:/Program Files/Lumetra", u"C:/Program Files/Lumetra/"},
      {u"C:\\mixed/last", u"C:\\mixed/last/"},
      {u"Apps", u"Apps\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithFolderSeparator(c.text), c.folder);
}

// The cut falls after the last separator of either kind, so "C:\" is its own folder.
TEST(FolderRules, FolderOfPathKeepsTheLastSeparatorOrGivesTheCurrentFolder) {
  struct Case {
    std::u16string path, folder;
  } cases[] = {
      {u"C:\\Data\\Prod.xml", u"C:\\Data\\"},
      {u"Prod.xml", u".\\"},
      {u"", u".\\"},
      {u"/srv/data/prod.xml", u"/srv/data/"},
      {u"C:\\Data/sub\\p.xml", u"C:\\Data/sub\\"},
      {u"C:\\", u"C:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderOfPath(c.path), c.folder);
}

}  // namespace
