// The applications' icons: found under the platform root as the model server names them, read
// as capped platform files and decoded; whatever goes wrong leaves no picture and says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/combase.h"
#include "platform/forms/lumetra_controls.h"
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

// A bitmap file of 32 bits a pixel, `width` x `height`, each pixel `argb`.
std::string PlainBitmap(int width, int height, unsigned argb) {
  std::string pixels;
  for (int i = 0; i < width * height; ++i) Put32(pixels, argb);
  std::string file = "BM";
  Put32(file, static_cast<unsigned>(14 + 40 + pixels.size())), Put32(file, 0), Put32(file, 14 + 40);
  return file + DibHeader(width, height, 32, 0) + pixels;
}

// A 1-bit icon of one 1024 x 1024 image (256 KiB with its mask): its top half white, its bottom
// half black, its left half masked out.
std::string LargeIcon() {
  constexpr int kSide = 1024, kRow = kSide / 8;
  std::string image = DibHeader(kSide, 2 * kSide, 1, 2);
  Put32(image, 0x000000), Put32(image, 0xFFFFFF);
  for (int y = 0; y < kSide; ++y) image += std::string(kRow, y < kSide / 2 ? '\0' : '\xFF');  // bottom first
  for (int y = 0; y < kSide; ++y) image += std::string(kRow / 2, '\xFF') + std::string(kRow / 2, '\0');
  std::string file;
  Put16(file, 0), Put16(file, 1), Put16(file, 1);
  file += std::string(4, '\0');  // 0 x 0 in the directory: larger than 255
  Put16(file, 1), Put16(file, 1), Put32(file, static_cast<unsigned>(image.size())), Put32(file, 6 + 16);
  return file + image;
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

// A picture is kept at the size the buttons draw it: a large one is scaled down when it is read,
// its proportions kept, each pixel the opacity-weighted average of those it covers.
TEST(AppIcons, LargePicturesAreKeptAtTheSizeTheButtonsDrawThem) {
  using norrik::forms::Bitmap;
  const auto filled = [](int w, int h, auto colour) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.Set(x, y, colour(x, y));
    return b;
  };
  struct Case {
    const char* name;
    Bitmap picture;
    int width, height;
    std::vector<std::pair<std::pair<int, int>, std::uint32_t>> pixels;  // (x, y) and its value
  } cases[] = {
      {"halves", filled(64, 64, [](int x, int) { return x < 32 ? 0xFFFF0000u : 0xFF0000FFu; }), 32, 32,
       {{{0, 0}, 0xFFFF0000u}, {{15, 31}, 0xFFFF0000u}, {{16, 0}, 0xFF0000FFu}, {{31, 31}, 0xFF0000FFu}}},
      {"checker", filled(64, 64, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; }), 32, 32,
       {{{0, 0}, 0xFF808080u}, {{31, 31}, 0xFF808080u}}},
      // Transparent pixels lend no colour: one white pixel in four gives white, a quarter opaque.
      {"transparent", filled(64, 64, [](int x, int y) { return x % 2 == 0 && y % 2 == 0 ? 0xFFFFFFFFu : 0u; }), 32,
       32, {{{5, 7}, 0x40FFFFFFu}}},
      {"all transparent", Bitmap(100, 100), 32, 32, {{{0, 0}, 0u}}},
      {"wide", filled(64, 16, [](int, int) { return 0xFF00FF00u; }), 32, 8, {{{31, 7}, 0xFF00FF00u}}},
      {"tall", filled(16, 64, [](int, int) { return 0xFF00FF00u; }), 8, 32, {{{7, 31}, 0xFF00FF00u}}},
      {"a line", filled(1000, 1, [](int x, int) { return x < 500 ? 0xFF000000u : 0xFFFFFFFFu; }), 32, 1,
       {{{0, 0}, 0xFF000000u}, {{31, 0}, 0xFFFFFFFFu}}},
      {"narrow", filled(3, 100, [](int, int) { return 0xFF123456u; }), 1, 32, {{{0, 31}, 0xFF123456u}}},
      {"one more", filled(33, 33, [](int, int) { return 0xFF123456u; }), 32, 32, {{{31, 31}, 0xFF123456u}}},
      {"fits", filled(32, 32, [](int x, int y) { return 0xFF000000u | static_cast<unsigned>(x * 32 + y); }), 32, 32,
       {{{31, 30}, 0xFF0003FEu}}},
      {"small", filled(16, 8, [](int, int) { return 0x80102030u; }), 16, 8, {{{15, 7}, 0x80102030u}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bitmap scaled = norrik::forms::ScaledToFit(c.picture, norrik::forms::kButtonPictureSide);
    EXPECT_EQ(scaled.width, c.width);
    EXPECT_EQ(scaled.height, c.height);
    for (const auto& [at, value] : c.pixels) EXPECT_EQ(scaled.At(at.first, at.second), value) << at.first << "," << at.second;
    if (c.picture.width <= 32 && c.picture.height <= 32) EXPECT_EQ(scaled, c.picture);
  }

  // As read for an application: a 1024 x 1024 icon of 1 bit a pixel and a large bitmap.
  norrik::testing::TempRoot root;
  root.Write("drive_c/Res/Large.ico", LargeIcon());
  root.Write("drive_c/Res/Large.bmp", PlainBitmap(300, 150, 0xFF336699u));
  const IconReading icon = ReadIconFile(u"C:\\Res\\Large.ico");
  EXPECT_EQ(norrik::Utf16ToUtf8(icon.error), "");
  ASSERT_EQ(icon.picture.width, 32);
  ASSERT_EQ(icon.picture.height, 32);
  EXPECT_EQ(icon.picture.At(0, 0), 0u);             // masked out
  EXPECT_EQ(icon.picture.At(15, 31), 0u);
  EXPECT_EQ(icon.picture.At(16, 0), 0xFFFFFFFFu);   // the white top
  EXPECT_EQ(icon.picture.At(31, 15), 0xFFFFFFFFu);
  EXPECT_EQ(icon.picture.At(16, 16), 0xFF000000u);  // the black bottom
  const IconReading bitmap = ReadIconFile(u"C:\\Res\\Large.bmp");
  EXPECT_EQ(bitmap.picture.width, 32);
  EXPECT_EQ(bitmap.picture.height, 16);
  EXPECT_EQ(bitmap.picture.At(31, 15), 0xFF336699u);
}

// Applications naming one icon file share one picture read once, however the name is spelt; each
// application naming a file that cannot be read has its line in the log.
TEST(AppIcons, EachIconFileIsReadOnceForAllTheApplicationsNamingIt) {
  norrik::testing::TempRoot root;
  root.Write("drive_c/Res/Large.ico", LargeIcon());
  root.Write("drive_c/Res/Small.bmp", Bitmap32());
  root.Write("drive_c/Res/Bad.ico", "garbage");
  const auto app = [](const char16_t* name, const char16_t* icon) {
    CatalogueApp a;
    a.name = name;
    a.icon = icon;
    return a;
  };
  Catalogue catalogue;
  catalogue.modules.resize(2);
  catalogue.modules[0].online = {app(u"A", u"C:\\Res\\Large.ico"), app(u"B", u"c:\\res\\LARGE.ICO")};
  catalogue.modules[1].online = {app(u"C", u"C:\\Res\\Large.ico"), app(u"D", u"C:\\Res\\Small.bmp")};
  catalogue.families = {CatalogueFamily{u"F", {app(u"E", u"\\Res\\Large.ico"), app(u"F", u"C:\\Res\\Bad.ico")}}};
  catalogue.integrated = {app(u"G", u"C:\\Res\\Small.bmp"), app(u"H", u"C:\\Res\\")};
  catalogue.utility = {app(u"I", u"C:\\Res\\Large.ico"), app(u"J", u"C:\\Res\\Bad.ico")};
  std::vector<std::string> logged;
  LoadCatalogueIcons(catalogue, [&](const std::u16string& line) { logged.push_back(norrik::Utf16ToUtf8(line)); });

  const auto large = catalogue.modules[0].online[0].picture;
  const auto small = catalogue.modules[1].online[1].picture;
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(large->width, 32);
  EXPECT_EQ(small->width, 2);
  for (const CatalogueApp* a : {&catalogue.modules[0].online[1], &catalogue.modules[1].online[0],
                                &catalogue.families[0].apps[0], &catalogue.utility[0]})
    EXPECT_EQ(a->picture, large) << norrik::Utf16ToUtf8(a->name);
  EXPECT_EQ(catalogue.integrated[0].picture, small);
  for (const CatalogueApp* a : {&catalogue.families[0].apps[1], &catalogue.integrated[1], &catalogue.utility[1]})
    EXPECT_EQ(a->picture, nullptr) << norrik::Utf16ToUtf8(a->name);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("F: the icon", 0), 0u) << logged[0];
  EXPECT_EQ(logged[1].rfind("J: the icon", 0), 0u) << logged[1];
}
