// The catalogue of applications the shell model hands out: the plugged modules with their online
// applications, one offline family per product, the integrated applications (with their module
// requirements) and the merged utility applications.
//
// The running face reads it from the model server `Cadastre` as a client in another process,
// late-bound through IDispatch by the server's published names, so there is one catalogue on the
// machine. The fake face fills a Catalogue itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forms/bitmap.h"
#include "platform/hullplan/settings_objects.h"

namespace Hullplan {

struct CatalogueApp {
  std::u16string name{};
  std::u16string executable{};
  std::u16string parameters{};
  bool available = true;
  std::vector<ModuleSpecInfo> moduleSpecs{};
  // The icon file as the model server gives it (a Windows path) and its picture once read
  // (LoadCatalogueIcons), shared by every application that names the same file; null when there
  // is none.
  std::u16string icon{};
  std::shared_ptr<const norrik::forms::Bitmap> picture{};
};

struct CatalogueFamily {
  std::u16string name;
  std::vector<CatalogueApp> apps;
};

struct CatalogueModule {
  LONG unit = 0;  // from 1
  LONG slot = 0;
  LONG moduleId = 0;
  std::u16string name{};
  std::u16string location{};
  std::u16string identity{};
  // The module's EEPROM image (element k is address k + 14) when the hardware keeps one; the
  // model server then tells modules of one identifier apart by it.
  std::vector<BYTE> image{};
  std::vector<CatalogueApp> online{};
  // What the module is made of, as the model server describes its type ("Reflectometer",
  // "Connector:FC", ...); an integrated application's module requirement names some of them.
  std::vector<std::u16string> components{};
};

struct Catalogue {
  std::vector<CatalogueModule> modules;
  std::vector<CatalogueFamily> families;
  std::vector<CatalogueApp> integrated;
  std::vector<CatalogueApp> utility;
};

// The collections over one catalogue, and a module collection over plugged modules.
NORRIK_API std::shared_ptr<IModuleCollection> ModuleCollectionOf(std::vector<std::shared_ptr<IModule>> modules);
NORRIK_API std::shared_ptr<IOfflineAppFamilyCollection> FamilyCollectionOf(
    std::shared_ptr<const Catalogue> c);
NORRIK_API std::shared_ptr<IApplicationCollection> AppCollectionOf(
    std::shared_ptr<const Catalogue> c, const std::vector<CatalogueApp>* apps);

struct CatalogueReading {
  Catalogue catalogue;
  // Empty when the whole catalogue was read; else why it could not be (the lists are then empty
  // and the modules have no applications).
  std::u16string error;
};

// ---- the applications' icons ----

// An icon file read for an application: its picture, at most kButtonPictureSide pixels square,
// or why there is none.
struct IconReading {
  norrik::forms::Bitmap picture;
  std::u16string error;  // empty when read, or when `path` names no file at all
};

// Reads the icon `path` names: a Windows path on a drive (or rooted on the system drive) mapped
// under the platform root; a ".." component, a relative or Linux path and a file that lies outside
// the root (through a link) are refused. The file is read as a platform picture file (regular
// files only, capped), decoded (norrik::forms::DecodePictureFile) and scaled down to the size
// the buttons draw it at (norrik::forms::kButtonPictureSide). An empty path or one that
// ends in a folder separator (a product that names no icon gets its resource folder) names no
// file: no picture and no error.
NORRIK_API IconReading ReadIconFile(std::u16string_view path);

// Reads every application's icon into its `picture`, each file once: the applications that name
// one file share its picture. `log` receives one line for each application whose icon is named
// but could not be read.
NORRIK_API void LoadCatalogueIcons(Catalogue& catalogue, const std::function<void(const std::u16string&)>& log);

// Reads the catalogue from the model server for the `plugged` modules (their `online` lists are
// filled). A module the server does not know has no applications. The server is started when it
// does not run, within the platform's bounded wait; any failure gives the empty catalogue and
// its reason. The calling thread must have joined an apartment.
NORRIK_API CatalogueReading ReadCadastreCatalogue(std::vector<CatalogueModule> plugged);

}  // namespace Hullplan
