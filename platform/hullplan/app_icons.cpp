// The applications' icons: found as the model server names them, read and decoded.
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/forms/picture_file.h"
#include "platform/hullplan/catalogue.h"
#include "platform/hullplan/launcher.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"

namespace Hullplan {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The real path of `path` (links resolved); empty when it cannot be had.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  return out;
}

bool LiesUnder(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

IconReading ReadIconFile(std::u16string_view path) {
  IconReading reading;
  auto refuse = [&](std::u16string why) {
    reading.error = std::move(why);
    return reading;
  };
  if (path.empty() || IsSeparator(path.back())) return reading;
  if (HasParentComponent(path)) return refuse(u"\"..\" in the icon's path");
  // A single leading backslash is rooted on the system drive; a Linux path or a second
  // backslash (a network path) would leave the platform root.
  const bool rooted = path[0] == u'\\' && (path.size() < 2 || !IsSeparator(path[1]));
  if (!IsWindowsAbsolute(path) && !rooted) return refuse(u"the icon's path is not a full Windows path");
  const std::string mapped = norrik::MapPath(path);
  const std::string real = RealPath(mapped);
  const std::string root = RealPath(norrik::PlatformRoot());
  if (!real.empty() && !LiesUnder(real, root)) return refuse(u"the icon lies outside the platform root");
  std::string bytes;
  norrik::FileError error;
  if (!norrik::ReadPlatformFile(real.empty() ? mapped : real, norrik::PlatformFileKind::kPicture, bytes, &error))
    return refuse(norrik::Utf8ToUtf16(error.Text()));
  std::optional<norrik::forms::Bitmap> picture = norrik::forms::DecodePictureFile(bytes);
  if (!picture) return refuse(u"the icon file holds no picture that can be read");
  reading.picture = std::move(*picture);
  return reading;
}

void LoadCatalogueIcons(Catalogue& catalogue, const std::function<void(const std::u16string&)>& log) {
  auto load = [&](std::vector<CatalogueApp>& apps) {
    for (CatalogueApp& app : apps) {
      IconReading reading = ReadIconFile(app.icon);
      app.picture = std::move(reading.picture);
      if (!reading.error.empty() && log)
        log(app.name + u": the icon \"" + app.icon + u"\" could not be read (" + reading.error + u").");
    }
  };
  for (CatalogueModule& m : catalogue.modules) load(m.online);
  for (CatalogueFamily& f : catalogue.families) load(f.apps);
  load(catalogue.integrated);
  load(catalogue.utility);
}

}  // namespace Hullplan
