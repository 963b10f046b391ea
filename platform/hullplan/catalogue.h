// The catalogue of applications the shell model hands out: the plugged modules with their online
// applications, one offline family per product, the integrated applications (with their module
// requirements) and the merged utility applications.
//
// The running face reads it from the model server `Cadastre` as a client in another process,
// late-bound through IDispatch by the server's published names, so there is one catalogue on the
// machine. The fake face fills a Catalogue itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/hullplan/settings_objects.h"

namespace Hullplan {

struct CatalogueApp {
  std::u16string name;
  std::u16string executable;
  std::u16string parameters;
  bool available = true;
  std::vector<ModuleSpecInfo> moduleSpecs;
};

struct CatalogueFamily {
  std::u16string name;
  std::vector<CatalogueApp> apps;
};

struct CatalogueModule {
  LONG unit = 0;  // from 1
  LONG slot = 0;
  LONG moduleId = 0;
  std::u16string name;
  std::u16string location;
  std::u16string identity;
  // The module's EEPROM image (element k is address k + 14) when the hardware keeps one; the
  // model server then tells modules of one identifier apart by it.
  std::vector<BYTE> image;
  std::vector<CatalogueApp> online;
  // What the module is made of, as the model server describes its type ("Reflectometer",
  // "Connector:FC", ...); an integrated application's module requirement names some of them.
  std::vector<std::u16string> components;
};

struct Catalogue {
  std::vector<CatalogueModule> modules;
  std::vector<CatalogueFamily> families;
  std::vector<CatalogueApp> integrated;
  std::vector<CatalogueApp> utility;
};

// The collections over one catalogue.
NORRIK_API std::shared_ptr<IModuleCollection> ModuleCollectionOf(std::shared_ptr<const Catalogue> c);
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

// Reads the catalogue from the model server for the `plugged` modules (their `online` lists are
// filled). A module the server does not know has no applications. The server is started when it
// does not run, within the platform's bounded wait; any failure gives the empty catalogue and
// its reason. The calling thread must have joined an apartment.
NORRIK_API CatalogueReading ReadCadastreCatalogue(std::vector<CatalogueModule> plugged);

}  // namespace Hullplan
