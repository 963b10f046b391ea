// The applications' icons: found under the platform root as the model server names them, read
// as capped platform files and decoded; whatever goes wrong leaves no picture and says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/combase.h"
#include "platform/forms/picture_file.h"
#include "platform/hullplan/catalogue.h"
#include "platform/hullplan/real_model.h"
#include "platform/hullplan/stub_hardware.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/text.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

using namespace Hullplan;

namespace {

void Put16(std::string& s, unsigned v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8 & 0xFF); }
void Put32(std::string& s, unsigned v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

std::string DibHeader(int width, int height, unsigned bits, unsigned colours) {
  std::string h;
  Put32(h, 40), Put32(h, static_cast<unsigned>(width)), Put32(h, static_cast<unsigned>(height));
  Put16(h, 1), Put16(h, bits), Put32(h, 0), Put32(h, 0), Put32(h, 0), Put32(h, 0), Put32(h, colours), Put32(h, 0);
  return h;
}

// A 2 x 2 bitmap file of 32 bits a pixel, bottom row first: red, green over blue, white.
std::string Bitmap32() {
  std::string pixels;
  for (unsigned argb : {0x800000FFu, 0x80FFFFFFu, 0x80FF0000u, 0x8000FF00u}) Put32(pixels, argb);
  std::string file = "BM";
  Put32(file, static_cast<unsigned>(14 + 40 + pixels.size())), Put32(file, 0), Put32(file, 14 + 40);
  return file + DibHeader(2, 2, 32, 0) + pixels;
}

// An icon of two images: 16 x 16 in 24 bits and 2 x 2 in 4 bits with its mask (the top-left pixel
// transparent). Asked for 2 pixels, it gives the 4-bit one: palette 0 red, 1 blue.
std::string Icon4() {
  std::string small = DibHeader(2, 4, 4, 2);
  Put32(small, 0x00FF0000), Put32(small, 0x000000FF);
  small += std::string("\x10\0\0\0\x01\0\0\0", 8);    // rows, bottom first: blue red / red blue
  small += std::string("\0\0\0\0\x80\0\0\0", 8);      // mask, bottom first: the top row's first set
  std::string large = DibHeader(16, 32, 24, 0) + std::string(16 * 48 + 16 * 4, '\x7F');
  std::string file;
  Put16(file, 0), Put16(file, 1), Put16(file, 2);
  unsigned at = 6 + 2 * 16;
  for (const auto& [side, bits, image] : {std::tuple{16, 24u, &large}, std::tuple{2, 4u, &small}}) {
    file += static_cast<char>(side), file += static_cast<char>(side), file += std::string(2, '\0');
    Put16(file, 1), Put16(file, bits), Put32(file, static_cast<unsigned>(image->size())), Put32(file, at);
    at += static_cast<unsigned>(image->size());
  }
  return file + large + small;
}

}  // namespace

TEST(AppIcons, ReadsBitmapsAndIconsNamedByTheirWindowsPath) {
  norrik::testing::TempRoot root;
  root.Write("drive_c/Res/Bitmap.bmp", Bitmap32());
  root.Write("drive_c/Res/Small.ico", Icon4());
  const IconReading bmp = ReadIconFile(u"C:\\Res\\Bitmap.bmp");
  EXPECT_EQ(norrik::Utf16ToUtf8(bmp.error), "");
  ASSERT_EQ(bmp.picture.width, 2);
  EXPECT_EQ(bmp.picture.pixels, (std::vector<std::uint32_t>{0x80FF0000u, 0x8000FF00u, 0x800000FFu, 0x80FFFFFFu}));
  // The case of the name as the file system has it does not matter, as on the platform.
  const IconReading ico = ReadIconFile(u"\\res\\SMALL.ICO");
  EXPECT_EQ(norrik::Utf16ToUtf8(ico.error), "");
  ASSERT_EQ(ico.picture.width, 16);  // the nearest to the 32 pixels a button shows
  EXPECT_EQ(ico.picture.At(0, 0), 0xFF7F7F7Fu);
  // Its 16-colour image, with the mask making the top-left pixel transparent.
  const std::optional<norrik::forms::Bitmap> small = norrik::forms::DecodePictureFile(Icon4(), 2);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->pixels, (std::vector<std::uint32_t>{0u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u}));
}

TEST(AppIcons, AnIconThatCannotBeReadGivesNoPictureAndItsReason) {
  norrik::testing::TempRoot root;
  root.Write("drive_c/Res/Garbage.ico", std::string("\0\0\1\0\1\0 garbage, not an icon", 27));
  root.Write("drive_c/Res/Text.ico", "just some text");
  root.Write("drive_c/Res/Huge.bmp", std::string(2u << 20, 'B'));
  root.MakeFolder("drive_c/Res/Folder.ico");
  const std::string outside = root.path() + "-outside.ico";
  {
    std::FILE* f = std::fopen(outside.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = Bitmap32();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(::symlink(outside.c_str(), (root.path() + "/drive_c/Res/Link.bmp").c_str()), 0);
  root.Write("drive_c/Res/Bitmap.bmp", Bitmap32());
  struct Case {
    const char16_t* path;
    const char* reason;  // a part of the reason given
  };
  for (const Case& c : {Case{u"C:\\Res\\Missing.ico", "does not exist"}, Case{u"C:\\Res\\Folder.ico", "not a regular"},
                        Case{u"C:\\Res\\Garbage.ico", "no picture"}, Case{u"C:\\Res\\Text.ico", "no picture"},
                        Case{u"C:\\Res\\Huge.bmp", "larger"}, Case{u"C:\\Res\\Link.bmp", "outside the platform root"},
                        Case{u"C:\\Res\\..\\Res\\Bitmap.bmp", "\"..\""},
                        Case{u"Res\\Bitmap.bmp", "not a full Windows path"},
                        Case{u"\\\\server\\share\\Bitmap.bmp", "not a full Windows path"}}) {
    const IconReading reading = ReadIconFile(c.path);
    EXPECT_TRUE(reading.picture.Empty()) << norrik::Utf16ToUtf8(c.path);
    EXPECT_NE(norrik::Utf16ToUtf8(reading.error).find(c.reason), std::string::npos)
        << norrik::Utf16ToUtf8(c.path) << ": " << norrik::Utf16ToUtf8(reading.error);
  }
  // A file cut short anywhere gives no picture, or (an icon whose chosen image is whole) the one
  // the whole file gives; the reader stays within what it read.
  for (const std::string& whole : {Bitmap32(), Icon4()}) {
    root.Write("drive_c/Res/Cut.ico", whole);
    const norrik::forms::Bitmap full = ReadIconFile(u"C:\\Res\\Cut.ico").picture;
    ASSERT_FALSE(full.Empty());
    for (std::size_t n = 0; n < whole.size(); ++n) {
      root.Write("drive_c/Res/Cut.ico", whole.substr(0, n));
      const norrik::forms::Bitmap cut = ReadIconFile(u"C:\\Res\\Cut.ico").picture;
      ASSERT_TRUE(cut.Empty() || cut == full) << n;
    }
  }
  // A Linux path is refused even where it names a picture.
  EXPECT_TRUE(ReadIconFile(norrik::Utf8ToUtf16(outside)).picture.Empty());
  std::filesystem::remove(outside);
  // No icon named (the product's resource folder alone): no picture, and nothing wrong.
  for (const char16_t* none : {u"", u"C:\\Res\\"}) {
    const IconReading reading = ReadIconFile(none);
    EXPECT_TRUE(reading.picture.Empty());
    EXPECT_EQ(norrik::Utf16ToUtf8(reading.error), "");
  }
}

TEST(AppIcons, TheModelsApplicationsShowTheirIconsAndLogOneErrorForEachBadOne) {
  norrik::testing::TempRoot root;
  ASSERT_EQ(norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                        {norrik::testing::BinPath("libnorrik-tallyrec.so")}),
            0);
  root.Write("drive_c/Res/Good.bmp", Bitmap32());
  root.Write("drive_c/Res/Bad.ico", "garbage");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CatalogueReader reader = [](std::vector<CatalogueModule> plugged) {
    CatalogueReading reading;
    reading.catalogue.modules = std::move(plugged);
    reading.catalogue.integrated = {CatalogueApp{u"Good", u"", u"", true, {}, u"C:\\Res\\Good.bmp", {}},
                                    CatalogueApp{u"Bad", u"", u"", true, {}, u"C:\\Res\\Bad.ico", {}},
                                    CatalogueApp{u"None", u"", u"", true, {}, u"C:\\Res\\", {}}};
    reading.catalogue.utility = {CatalogueApp{u"Gone", u"", u"", true, {}, u"C:\\Res\\Gone.ico", {}}};
    return reading;
  };
  auto model = CreateModel(std::make_shared<StubHardware>(), reader);
  auto apps = model->Platform()->IntegratedApps();
  ASSERT_EQ(apps->Count(), 3);
  EXPECT_EQ(apps->Item(1)->Icon()->Picture().width, 2);
  EXPECT_TRUE(apps->Item(2)->Icon()->Picture().Empty());
  EXPECT_TRUE(apps->Item(3)->Icon()->Picture().Empty());
  EXPECT_TRUE(model->Platform()->UtilityApps()->Item(1)->Icon()->Picture().Empty());
  std::vector<std::string> errors;
  for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
    if (e.type == EVENTLOG_ERROR_TYPE) errors.push_back(norrik::Utf16ToUtf8(e.text));
  model.reset();
  CoUninitialize();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("Hullplan: Bad: the icon", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("Hullplan: Gone: the icon", 0), 0u) << errors[1];
}
