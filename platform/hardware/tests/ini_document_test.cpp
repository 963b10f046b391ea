#include "platform/hardware/ini_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_root.h"

namespace norrik::hardware {
namespace {

TEST(IniDocumentTest, ReadsAsTheProfileFunctionsRead) {
  const auto document = IniDocument::Parse(
      "\xEF\xBB\xBF; a comment\n"
      "[Unit1]\r\n"
      "  TypeId = 4 \r\n"
      "Name=\"  quoted  \"\n"
      "typeid=5\n"
      "Bare\n"
      "[unit1]\n"
      "Slots=9\n"
      "[Other]\n"
      "Key=a=b\n");
  EXPECT_EQ(document.Sections(), (std::vector<std::string>{"Unit1", "Other"}));
  EXPECT_EQ(document.Get("UNIT1", "typeID"), "4");  // the first key of a name counts
  EXPECT_EQ(document.Get("Unit1", "Name"), "  quoted  ");
  EXPECT_EQ(document.Get("Unit1", "Bare"), "");
  EXPECT_EQ(document.Get("Unit1", "Slots"), std::nullopt);  // a repeated section is ignored
  EXPECT_EQ(document.Get("Other", "Key"), "a=b");
  EXPECT_EQ(document.Get("Missing", "Key"), std::nullopt);
}

TEST(IniDocumentTest, TextIsKeptAsItsBytes) {
  // UTF-8 beside a byte that is not: each value reads, and writes back, as the bytes it was.
  const std::string text = "[Unit1]\nName=Caf\xC3\xA9 \xE2\x80\x94 Norrik\nOld=\xE9t\xE9\n";
  const auto document = IniDocument::Parse(text);
  EXPECT_EQ(document.Get("Unit1", "Name"), "Caf\xC3\xA9 \xE2\x80\x94 Norrik");
  EXPECT_EQ(document.Get("Unit1", "Old"), "\xE9t\xE9");
  EXPECT_EQ(document.Text(), text);
}

TEST(IniDocumentTest, IntegersAreDecimalOrHexadecimal) {
  struct Case {
    const char* text;
    long long expected;
  } cases[] = {{"42", 42}, {"-7", -7}, {"0x1F", 31}, {"-0x10", -16}, {"010", 10},
               {"", -1}, {"12ab", -1}, {"abc", -1}, {"0x", -1}, {" 5 ", 5}, {"--5", -1}};
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text, -1), c.expected) << c.text;
}

TEST(IniDocumentTest, ChangesKeepOrderAndSpelling) {
  auto document = IniDocument::Parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
  document.Set("a", "Y", "20");
  document.Set("a", "w", "4");
  document.Set("C", "k", "v");
  EXPECT_TRUE(document.RemoveKey("A", "X"));
  EXPECT_FALSE(document.RemoveKey("A", "x"));
  EXPECT_TRUE(document.RemoveSection("b"));
  EXPECT_FALSE(document.RemoveSection("b"));
  EXPECT_EQ(document.Text(), "[A]\ny=20\nw=4\n\n[C]\nk=v\n");
  EXPECT_EQ(IniDocument::Parse(document.Text()).Text(), document.Text());
}

// Sections are found through an index by their folded names: look-ups follow additions and
// removals anywhere in the file, and a repeated section still counts once, the first.
TEST(IniDocumentTest, LookupsFollowEveryChangeOfTheSections) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "[S" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  text += "[s5]\nk=again\n";
  auto document = IniDocument::Parse(text);
  EXPECT_EQ(document.Sections().size(), 1000u);
  EXPECT_EQ(document.Get("s5", "K"), "5");
  EXPECT_TRUE(document.RemoveSection("S3"));
  EXPECT_FALSE(document.HasSection("s3"));
  EXPECT_EQ(document.Get("S4", "k"), "4");
  EXPECT_EQ(document.Get("S999", "k"), "999");
  document.Set("S3", "k", "new");
  EXPECT_EQ(document.Sections().back(), "S3");
  EXPECT_EQ(document.Get("s3", "k"), "new");
  EXPECT_TRUE(document.RemoveSection("S0"));
  EXPECT_EQ(document.Sections().front(), "S1");
  EXPECT_EQ(document.Get("S1", "k"), "1");
  EXPECT_EQ(document.Get("s3", "k"), "new");
  const IniDocument copy = document;
  EXPECT_EQ(copy.Get("S500", "k"), "500");
}

// The index is sized from the lines that open with '[' and grows past that: sections written
// with blanks before them, and sections added to an empty document, are all found.
TEST(IniDocumentTest, LookupsFindSectionsTheIndexWasNotSizedFor) {
  std::string text = "[First]\nk=0\n";
  for (int i = 0; i < 200; ++i) text += "  [Indented" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  auto parsed = IniDocument::Parse(text);
  EXPECT_EQ(parsed.Sections().size(), 201u);
  EXPECT_EQ(parsed.Get("indented199", "k"), "199");
  EXPECT_EQ(parsed.Get("FIRST", "k"), "0");

  IniDocument built;
  for (int i = 0; i < 200; ++i) built.Set("Added" + std::to_string(i), "k", std::to_string(i));
  built.AddSection("added7");  // already there in another case
  EXPECT_EQ(built.Sections().size(), 200u);
  for (int i = 0; i < 200; i += 37) EXPECT_EQ(built.Get("ADDED" + std::to_string(i), "K"), std::to_string(i));
  EXPECT_FALSE(built.HasSection("Added200"));
}

// A section's keys are scanned while it holds a few and indexed beyond: on either side, the
// first key of a name counts, and look-ups follow changes and removals anywhere in the section.
TEST(IniDocumentTest, KeysAreFoundInSectionsOfAnySize) {
  for (const int keys : {4, 9, 500}) {
    SCOPED_TRACE(keys);
    std::string text = "[Other]\nR1=other\n[Regs]\n";
    for (int i = 0; i < keys; ++i) text += "R" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "r0=again\nR" + std::to_string(keys - 1) + "=again\n[regs]\nR0=section again\n";
    auto document = IniDocument::Parse(text);
    EXPECT_EQ(document.Entries("Regs").size(), static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i) EXPECT_EQ(document.Get("REGS", "r" + std::to_string(i)), std::to_string(i)) << i;
    EXPECT_EQ(document.Get("Regs", "R" + std::to_string(keys)), std::nullopt);
    EXPECT_EQ(document.Get("Other", "R1"), "other");

    EXPECT_TRUE(document.RemoveKey("Regs", "r1"));
    EXPECT_FALSE(document.RemoveKey("Regs", "R1"));
    document.Set("Regs", "r2", "changed");
    document.Set("Regs", "New", "added");
    const IniDocument copy = document;
    const IniDocument* documents[] = {&document, &copy};
    for (const IniDocument* d : documents) {
      EXPECT_EQ(d->Get("Regs", "R1"), std::nullopt);
      EXPECT_EQ(d->Get("Regs", "R2"), "changed");
      EXPECT_EQ(d->Get("Regs", "R" + std::to_string(keys - 1)), std::to_string(keys - 1));
      EXPECT_EQ(d->Get("Regs", "new"), "added");
      const auto entries = d->Entries("Regs");
      ASSERT_EQ(entries.size(), static_cast<std::size_t>(keys));
      EXPECT_EQ(entries[1], (IniDocument::Entry{"R2", "changed"}));
      EXPECT_EQ(entries.back(), (IniDocument::Entry{"New", "added"}));
    }
  }
}

TEST(IniDocumentTest, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  testing::TempRoot root;
  root.Write("hw/x.ini", "[Old]\nk=1\n");
  IniDocument document;
  document.Set("New", "k", "2");
  ASSERT_TRUE(document.Save(root.path() + "/hw/x.ini"));
  EXPECT_EQ(root.Read("hw/x.ini"), "[New]\nk=2\n");
  EXPECT_EQ(IniDocument::Load(root.path() + "/hw/x.ini").Get("new", "K"), "2");
  // A folder that does not exist cannot take the file: a failure, and nothing written.
  EXPECT_FALSE(document.Save(root.path() + "/none/x.ini"));
  EXPECT_EQ(IniDocument::Load(root.path() + "/none/x.ini").Sections().size(), 0u);
  // The temporary is written beside the file: after both saves only the file itself is left.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root.path() + "/hw"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"x.ini"});
}

}  // namespace
}  // namespace norrik::hardware
