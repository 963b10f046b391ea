#include "platform/hardware/hardware.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

#include "testing/temp_root.h"

namespace norrik::hardware {
namespace {

TEST(HardwareTest, SlotSectionsNameUnitAndSlot) {
  int unit = -1, slot = -1;
  EXPECT_EQ(SlotSection(2, 0), "Unit2.Slot0");
  ASSERT_TRUE(ParseSlotSection("unit12.slot7", &unit, &slot));
  EXPECT_EQ(unit, 12);
  EXPECT_EQ(slot, 7);
  for (const char* other : {"Unit1", "Unit1.Slot", "Unit1.Slot2x", "Unit.Slot1", "Battery1", "Unit1.Slot1.x"})
    EXPECT_FALSE(ParseSlotSection(other, &unit, &slot)) << other;
}

TEST(HardwareTest, PluggedSlotsAndUnitsAreOrderedByNumber) {
  const auto units = IniDocument::Parse(
      "[Unit10]\n[Unit2]\n[Unit10.Slot0]\n[Unit2.Slot11]\n[Unit2.Slot3]\n[Battery1]\n[Unit02]\n");
  EXPECT_EQ(UnitNumbers(units), (std::vector<int>{2, 10}));  // "Unit02" is unit 2 again
  EXPECT_EQ(UnitNumbers(IniDocument::Parse("[Unit1]\n[Unit01]\n")), (std::vector<int>{1}));
  EXPECT_EQ(PluggedSlots(units), (std::vector<SlotPosition>{{2, 3}, {2, 11}, {10, 0}}));
}

TEST(HardwareTest, OnlyModulesWithinTheirUnitsSlotsCount) {
  const auto units = IniDocument::Parse(
      "[Unit1]\nSlots=4\n"
      "[Unit1.Slot0]\nWidth=2\n"     // slots 0 and 1
      "[Unit1.Slot1]\n"               // overlaps the one in slot 0
      "[Unit1.Slot2]\nWidth=junk\n"  // one slot wide
      "[Unit1.Slot3]\nWidth=2\n"     // reaches past the last slot
      "[Unit1.Slot4]\n"
      "[Unit01]\nSlots=4\n"          // unit 1 again: its modules count once
      "[Unit2]\nSlots=9\n[Unit2.Slot0]\n"
      "[Unit3]\nSlots=-1\n[Unit3.Slot0]\n"
      "[Unit4]\nSlots=8\n[Unit4.Slot7]\n[Unit4.Slot6]\nWidth=0\n"
      "[Unit5.Slot0]\n");              // a unit not described
  std::vector<std::string> notes;
  const auto modules = CountedModules(units, [&](const std::string& note) { notes.push_back(note); });
  EXPECT_EQ(modules, (std::vector<PluggedModule>{{1, 0, 2}, {1, 2, 1}, {4, 7, 1}}));
  EXPECT_EQ(notes, (std::vector<std::string>{"unit 1 slot 1 overlaps another module; left out",
                                             "unit 1 slot 3 lies outside the unit; left out",
                                             "unit 1 slot 4 lies outside the unit; left out",
                                             "unit 2 has 9 slots; left out", "unit 3 has -1 slots; left out",
                                             "unit 4 slot 6 lies outside the unit; left out"}));
  EXPECT_EQ(CountedModules(units).size(), modules.size());
  EXPECT_TRUE(ModuleFitsUnit(7, 1, kMaxSlots));
  EXPECT_TRUE(ModuleFitsUnit(6, 2, kMaxSlots));
  EXPECT_FALSE(ModuleFitsUnit(6, 3, kMaxSlots));
  EXPECT_FALSE(ModuleFitsUnit(kMaxSlots, 1, kMaxSlots));
  EXPECT_FALSE(ModuleFitsUnit(-1, 1, kMaxSlots));
  EXPECT_FALSE(ModuleFitsUnit(0, 0, kMaxSlots));
  EXPECT_FALSE(ModuleFitsUnit(0, 1, 0));
  EXPECT_FALSE(ModuleFitsUnit(0, LLONG_MAX, kMaxSlots));
  // Whether the unit counts is its own question.
  EXPECT_FALSE(UnitSlotsCount(kMaxSlots + 1));
}

TEST(HardwareTest, EscapedBytesReadBackExactlyThroughAFile) {
  testing::TempRoot root;
  const std::string cases[] = {std::string("ABC\0EFG", 7), std::string("\x01\0\0\x05", 4), " lead",
                               "trail ", "back\\slash \"q\" 'a';c", std::string("\xFF\x80", 2), ""};
  ASSERT_TRUE(ModifyFile(kUnitsFile, [&](IniDocument& document) {
    for (std::size_t i = 0; i < std::size(cases); ++i) document.Set("Texts", "T" + std::to_string(i), EscapeBytes(cases[i]));
    return true;
  }));
  const auto document = LoadFile(kUnitsFile);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(UnescapeBytes(*document.Get("Texts", "T" + std::to_string(i))), cases[i]) << i;
  // Trailing NULs are the field's padding and are not kept.
  EXPECT_EQ(EscapeBytes(std::string("AB\0\0", 4)), "AB");
  EXPECT_EQ(UnescapeBytes("\\x4"), "\\x4");
}

TEST(HardwareTest, IdentificationFieldsKeepASignedIdentifierTheRecordAgreesWith) {
  auto document = IniDocument::Parse("[M]\nModuleId=-2\nName=kept\n[N]\nModuleId=junk\n");
  auto fields = ReadIdentificationFields(document, "M");
  EXPECT_EQ(fields.moduleId, 0xFFFE);
  fields.firstText = std::string("AB\0C", 4);
  WriteIdentificationFields(document, "M", fields);
  EXPECT_EQ(document.Get("M", "ModuleId"), "-2");
  EXPECT_EQ(document.Get("M", "FirstText"), "AB\\x00C");
  EXPECT_EQ(document.Get("M", "Name"), "kept");
  fields.moduleId = 4917;
  WriteIdentificationFields(document, "M", fields);
  EXPECT_EQ(document.Get("M", "ModuleId"), "4917");
  // Text that is no number is replaced even when its fallback would agree.
  fields.moduleId = 0;
  WriteIdentificationFields(document, "N", fields);
  EXPECT_EQ(document.Get("N", "ModuleId"), "0");
  EXPECT_EQ(ReadIdentificationFields(document, "N").firstText, fields.firstText);
}

TEST(HardwareTest, ModifyFileWritesOnlyWhenTheChangeAsks) {
  testing::TempRoot root;
  EXPECT_FALSE(ModifyFile(kPowerFile, [](IniDocument& document) {
    document.Set(kPowerSection, "ACLineIn", "1");
    return false;
  }));
  EXPECT_EQ(root.Read("hardware/power.ini"), "<missing>");
  EXPECT_TRUE(ModifyFile(kPowerFile, [](IniDocument& document) {
    document.Set(kPowerSection, "ACLineIn", "1");
    return true;
  }));
  EXPECT_EQ(LoadFile(kPowerFile).Get("Power", "ACLineIn"), "1");
}

TEST(HardwareTest, ConcurrentWritersLoseNoChange) {
  testing::TempRoot root;
  constexpr int kWriters = 4, kEach = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) {
        // A writer that waited its bound for the lock gives up and says so (false, no file
        // error); on a busy machine the other writers can hold it that long, so such a writer
        // asks again. A change is lost only if a write that said it was done is missing below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool written = false;
        FileError error;
        while (!written && !error && std::chrono::steady_clock::now() < deadline)
          written = ModifyFile(kUnitsFile, [&](IniDocument& document) {
            document.Set("W" + std::to_string(w), "K" + std::to_string(i), "1");
            return true;
          }, &error);
        EXPECT_TRUE(written) << error.Text();
      }
    });
  for (auto& writer : writers) writer.join();
  const auto document = LoadFile(kUnitsFile);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(document.Entries("W" + std::to_string(w)).size(), std::size_t{kEach});
}

TEST(HardwareTest, ChangeWatchSeesEveryReplacementOnce) {
  testing::TempRoot root;
  ChangeWatch watch;
  EXPECT_FALSE(watch.Changed());
  auto write = [](const char* file, const char* value) {
    return ModifyFile(file, [&](IniDocument& document) {
      document.Set("S", "K", value);
      return true;
    });
  };
  for (const char* file : {kPlatformFile, kUnitsFile, kPowerFile}) {
    ASSERT_TRUE(write(file, "1"));
    EXPECT_TRUE(watch.Changed()) << file;
    EXPECT_FALSE(watch.Changed()) << file;
    // The same size and maybe the same time stamp: the new file is still a new file.
    ASSERT_TRUE(write(file, "2"));
    EXPECT_TRUE(watch.Changed()) << file;
  }
  std::remove((root.path() + "/hardware/units.ini").c_str());
  EXPECT_TRUE(watch.Changed());
}

// The watch tells files apart by inode, modification time and size, and the file system hands a
// replaced file's inode out again: only a modification time that always moves forward keeps a
// same-size rewrite from looking like the file already seen. With the file's time pushed an hour
// past the clock, a rewrite stamped by the clock alone would move the time back; ModifyFile
// writes through ReplaceFileContent, which moves it forward all the same.
TEST(HardwareTest, ASameSizeRewriteAlwaysMovesTheModificationTimeForward) {
  testing::TempRoot root;
  const std::string path = root.path() + "/hardware/units.ini";
  auto write = [](const char* value) {
    return ModifyFile(kUnitsFile, [&](IniDocument& document) {
      document.Set("S", "K", value);
      return true;
    });
  };
  ASSERT_TRUE(write("1"));
  struct timespec ahead[2];
  clock_gettime(CLOCK_REALTIME, &ahead[0]);
  ahead[0].tv_sec += 3600;
  ahead[1] = ahead[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ahead, 0), 0);
  for (const char* value : {"2", "3", "4"}) {
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(write(value));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(after.st_mtim.tv_sec > before.st_mtim.tv_sec ||
                (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec > before.st_mtim.tv_nsec))
        << value;
  }
  EXPECT_EQ(LoadFile(kUnitsFile).Get("S", "K"), "4");
}

}  // namespace
}  // namespace norrik::hardware
