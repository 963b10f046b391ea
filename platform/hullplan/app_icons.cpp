// The applications' icons: found as the model server names them, read and decoded.
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/forms/lumetra_controls.h"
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

// Where an icon's path leads: the file to read, empty when the path names none or is refused
// (`error` then says why).
struct IconSource {
  std::string file;
  std::u16string error;
};

IconSource FindIconFile(std::u16string_view path) {
  if (path.empty() || IsSeparator(path.back())) return {};
  if (HasParentComponent(path)) return {{}, u"\"..\" in the icon's path"};
  // A single leading backslash is rooted on the system drive; a Linux path or a second
  // backslash (a network path) would leave the platform root.
  const bool rooted = path[0] == u'\\' && (path.size() < 2 || !IsSeparator(path[1]));
  if (!IsWindowsAbsolute(path) && !rooted) return {{}, u"the icon's path is not a full Windows path"};
  const std::string mapped = norrik::MapPath(path);
  const std::string real = RealPath(mapped);
  const std::string root = RealPath(norrik::PlatformRoot());
  if (!real.empty() && !LiesUnder(real, root)) return {{}, u"the icon lies outside the platform root"};
  return {real.empty() ? mapped : real, {}};
}

IconReading ReadIconSource(const IconSource& source) {
  IconReading reading;
  reading.error = source.error;
  if (source.file.empty()) return reading;
  std::string bytes;
  norrik::FileError error;
  if (!norrik::ReadPlatformFile(source.file, norrik::PlatformFileKind::kPicture, bytes, &error)) {
    reading.error = norrik::Utf8ToUtf16(error.Text());
    return reading;
  }
  std::optional<norrik::forms::Bitmap> picture =
      norrik::forms::DecodePictureFile(bytes, norrik::forms::kButtonPictureSide);
  if (!picture) {
    reading.error = u"the icon file holds no picture that can be read";
    return reading;
  }
  reading.picture = norrik::forms::ScaledToFit(*picture, norrik::forms::kButtonPictureSide);
  return reading;
}

}  // namespace

IconReading ReadIconFile(std::u16string_view path) { return ReadIconSource(FindIconFile(path)); }

void LoadCatalogueIcons(Catalogue& catalogue, const std::function<void(const std::u16string&)>& log) {
  // What each file gave, by the file: a pad may name one icon for hundreds of applications.
  struct Kept {
    std::shared_ptr<const norrik::forms::Bitmap> picture;
    std::u16string error;
  };
  std::unordered_map<std::string, Kept> byFile;
  auto load = [&](std::vector<CatalogueApp>& apps) {
    for (CatalogueApp& app : apps) {
      const IconSource source = FindIconFile(app.icon);
      Kept kept{nullptr, source.error};
      if (!source.file.empty()) {
        auto [at, added] = byFile.try_emplace(source.file);
        if (added) {
          IconReading reading = ReadIconSource(source);
          at->second.error = std::move(reading.error);
          if (!reading.picture.Empty())
            at->second.picture = std::make_shared<const norrik::forms::Bitmap>(std::move(reading.picture));
        }
        kept = at->second;
      }
      app.picture = kept.picture;
      if (!kept.error.empty() && log)
        log(app.name + u": the icon \"" + app.icon + u"\" could not be read (" + kept.error + u").");
    }
  };
  for (CatalogueModule& m : catalogue.modules) load(m.online);
  for (CatalogueFamily& f : catalogue.families) load(f.apps);
  load(catalogue.integrated);
  load(catalogue.utility);
}

}  // namespace Hullplan
