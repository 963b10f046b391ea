// The published contract of CadastreLib, written out independently of the member lists the
// server is built from, so that the tests compare the two.
#pragma once

#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace expected {

// Holds a table of interfaces, each row giving a base, an IID and its own members in vtable order,
// plus helpers that read it. Small builder functions turn a name, DISPID and types into rows, so
// most entries stay one call long. Find looks a row up by name, and Chain follows base names
// through Find to list inherited members before own ones. A member's place in that list fixes its
// vtable slot, so the order inside a row carries meaning just as its DISPIDs do. Help turns the
// short markers stored in a member into the full help string a test compares.
enum class Kind { Get, Put, Method };

// An aggregate filled by position, both in the builders below and in the rows written out with
// braces. Moving or inserting a field therefore shifts the meaning of those initializers, and a
// new field belongs at the end with a default.
struct Member {
  std::string name;
  // Independent of the member's position: IERInstalledProduct2 goes from 15 to 20 between two
  // neighbouring members, while their vtable slots stay consecutive.
  DISPID dispid;
  Kind kind;
  // A trailing out argument is not listed here, even when outIsRetval is false.
  // InstalledModuleFromID2 of IERInstalledProductQuery3 lists three types but takes four
  // arguments.
  std::vector<VARTYPE> ins;  // in parameters, in order
  VARTYPE value;             // of the retval (or of the trailing out): VT_EMPTY for none
  std::string valueItf;      // the interface of an object value
  std::string help;          // "" for the rule ("property Name", "method Name"), "-" for none
  // Being last and defaulted, it can be left out of the braces. A false value makes the caller
  // supply one more argument and expect the call's own result to stay empty.
  bool outIsRetval = true;   // false: the value comes back in a trailing by-reference argument
};

// One row of the table. It holds only what the interface adds to its base, so inherited members
// must not be repeated here, or Chain would list them twice and push later slots out of place.
struct Interface {
  std::string name;
  // Matched by exact name against the other rows. A misspelt base is not reported here: Find gives
  // null, and Chain then treats the interface as a root and leaves out the inherited members.
  std::string base;  // "IDispatch" for a root
  std::string iid;
  bool nonextensible;
  // Selects the expected description of the interface itself: true gives "Lumetra
  // IERInstalledModule Interface", false gives "IERComponent Interface". Member help strings do
  // not depend on it.
  bool lumetraHelp;
  // May be empty, as for IEROfflineApp, which then offers exactly the eleven members of
  // IERBasicApp.
  std::vector<Member> members;  // own members in vtable order
};

// A getter of a plain value: no in parameters, and no interface name because the value is not an
// object.
inline Member Get(std::string name, DISPID id, VARTYPE vt, std::string help = "") {
  return {std::move(name), id, Kind::Get, {}, vt, "", std::move(help)};
}
// A getter whose value is an object. The type is fixed to VT_DISPATCH, and the interface name
// tells the test what to ask the returned object for. Its help string follows the rule.
inline Member GetObj(std::string name, DISPID id, std::string itf) {
  return {std::move(name), id, Kind::Get, {}, VT_DISPATCH, std::move(itf), ""};
}
// The new value is the setter's single in parameter, and nothing comes back, hence VT_EMPTY. Its
// name may repeat that of an inherited getter, as LongName does on IERInstalledModule3, under a
// different DISPID.
inline Member Put(std::string name, DISPID id, VARTYPE vt) {
  return {std::move(name), id, Kind::Put, {vt}, VT_EMPTY, "", ""};
}
// Covers only methods that return an object as their retval. One that hands its object back
// through a trailing argument has to be written with braces, so that outIsRetval can be false.
inline Member Method(std::string name, DISPID id, std::vector<VARTYPE> ins, std::string itf,
                     std::string help = "") {
  return {std::move(name), id, Kind::Method, std::move(ins), VT_DISPATCH, std::move(itf),
          std::move(help)};
}
// The three members shared by the collection interfaces, differing only in the element's
// interface. Their order gives slots 7, 8 and 9, while the DISPIDs are 1, 0 and -4: in Automation
// 0 marks the default member and -4 the enumerator that For Each asks for. Count and _NewEnum
// carry no help string.
inline std::vector<Member> Collection(const std::string& element) {
  return {Get("Count", 1, VT_I4, "-"),
          {"Item", 0, Kind::Get, {VT_I4}, VT_DISPATCH, element, "property Item (1-based)"},
          {"_NewEnum", -4, Kind::Get, {}, VT_UNKNOWN, "", "-"}};
}

// A byte array without VT_BYREF. The test adds that flag when it builds the argument, so the table
// states the element type and the call decides how it is passed. Being constexpr, it can also
// serve as a case label.
constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;

// Built on the first call and kept until the program ends. Returning a reference to this one list
// is what lets Find hand out pointers into it without anyone owning them.
inline const std::vector<Interface>& Interfaces() {
  // Rows may stand in any order, because bases are looked up by name when a chain is built, not
  // while the list is filled. Within a row the order is fixed: swapping two members changes the
  // slot expected for both. A new interface version gets its own row naming the previous version
  // as base, as IERInstalledProduct3 does with DISPID 22 after 21 in IERInstalledProduct2.
  static const std::vector<Interface> list = {
      {"IERBasicApp", "IDispatch", "{05D8E0A0-A8EA-11D4-8560-00D0B7834D49}", false, true,
       {GetObj("Product", 1, "IERInstalledProduct"), Get("Name", 2, VT_BSTR),
        Get("ExecutableFile", 3, VT_BSTR), Get("Parameters", 4, VT_BSTR),
        Get("NewApp", 5, VT_BOOL), Get("Icon", 6, VT_BSTR), Get("Version", 7, VT_BSTR),
        Get("ProxyClassId", 8, VT_BSTR), Get("Identifier", 9, VT_I4),
        Get("Visibility", 10, VT_BOOL), Get("SingleInstance", 11, VT_BOOL)}},
      {"IERInstalledProduct", "IDispatch", "{7749D64F-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {Get("Name", 1, VT_BSTR), Get("Icon", 2, VT_BSTR), Get("Version", 3, VT_BSTR),
        Get("Protection", 4, VT_VARIANT), GetObj("OnlineAppCollection", 5, "IEROnlineAppCollection"),
        GetObj("OfflineAppCollection", 6, "IEROfflineAppCollection"),
        GetObj("UtilityAppCollection", 7, "IERUtilityAppCollection"),
        GetObj("IntegratedAppCollection", 8, "IERIntegratedAppCollection"),
        Get("LocalPath", 9, VT_BSTR), Get("ResourcePath", 10, VT_BSTR),
        Get("HelpPath", 11, VT_BSTR),
        Method("InstalledModuleFromID", 12, {VT_I4, VT_BOOL}, "IERInstalledModule"),
        Get("Identifier", 13, VT_I4),
        GetObj("InstalledModuleCollection", 14, "IERInstalledModuleCollection")}},
      {"IEROnlineAppCollection", "IDispatch", "{7749D653-A8BD-11D4-8560-00D0B7834D49}", true, true,
       Collection("IEROnlineApp")},
      {"IEROnlineApp", "IERBasicApp", "{7749D65B-A8BD-11D4-8560-00D0B7834D49}", true, true,
       {GetObj("ComponentCollection", 12, "IERComponentCollection")}},
      {"IERComponentCollection", "IDispatch", "{7472F867-A995-11D4-8560-00D0B7834D49}", true, false,
       Collection("IERComponent")},
      {"IERComponent", "IDispatch", "{7472F86B-A995-11D4-8560-00D0B7834D49}", true, false,
       {Get("Name", 1, VT_BSTR)}},
      {"IEROfflineAppCollection", "IDispatch", "{7749D655-A8BD-11D4-8560-00D0B7834D49}", true, true,
       Collection("IEROfflineApp")},
      {"IEROfflineApp", "IERBasicApp", "{7749D65D-A8BD-11D4-8560-00D0B7834D49}", true, true, {}},
      {"IERUtilityAppCollection", "IDispatch", "{7749D657-A8BD-11D4-8560-00D0B7834D49}", true, true,
       Collection("IERUtilityApp")},
      {"IERUtilityApp", "IERBasicApp", "{7749D65F-A8BD-11D4-8560-00D0B7834D49}", true, true,
       {Get("LumetraOwner", 12, VT_BOOL), Get("ProtectionLevel", 13, VT_I4)}},
      {"IERIntegratedAppCollection", "IDispatch", "{7749D659-A8BD-11D4-8560-00D0B7834D49}", true,
       true, Collection("IERIntegratedApp")},
      {"IERIntegratedApp", "IERBasicApp", "{7749D661-A8BD-11D4-8560-00D0B7834D49}", true, true,
       {GetObj("ModuleSpecsCollection", 12, "IERModuleSpecsCollection")}},
      {"IERModuleSpecsCollection", "IDispatch", "{7472F869-A995-11D4-8560-00D0B7834D49}", true,
       false, Collection("IERModuleSpecs")},
      {"IERModuleSpecs", "IDispatch", "{7472F86D-A995-11D4-8560-00D0B7834D49}", true, false,
       {Get("Name", 1, VT_BSTR), Get("NumberOfModuleMin", 2, VT_I4),
        Get("NumberOfModuleMax", 3, VT_I4), Get("NumberOfModuleStep", 4, VT_I4),
        GetObj("ComponentCollection", 5, "IERComponentCollection")}},
      {"IERInstalledModule", "IDispatch", "{7749D651-A8BD-11D4-8560-00D0B7834D49}", true, true,
       {Get("Identifier", 1, VT_I4), GetObj("Product", 2, "IERInstalledProduct"),
        Get("LongName", 3, VT_BSTR), Get("ShortName", 4, VT_BSTR),
        GetObj("ComponentCollection", 5, "IERComponentCollection"), Get("CmdLineUrl", 6, VT_BSTR),
        Get("HelpUrl", 7, VT_BSTR)}},
      {"IERInstalledModuleCollection", "IDispatch", "{79F3D220-F691-11D4-8561-00D0B7834D49}", true,
       true, Collection("IERInstalledModule")},
      {"IERInstalledProduct2", "IERInstalledProduct", "{8F944C24-DBAF-420D-AC12-752008FE184C}",
       false, true,
       {GetObj("InstrumentCollection", 15, "IERInstrumentCollection"),
        GetObj("MultimoduleAppCollection", 20, "IERMultimoduleAppCollection"),
        Get("DataPath", 21, VT_BSTR)}},
      {"IERInstrumentCollection", "IDispatch", "{97A074F0-2F9E-4E26-9524-D2B839B6856E}", false,
       false, Collection("IERInstrument")},
      {"IERInstrument", "IDispatch", "{507DCB62-CE9A-4A80-A53B-29322B80E432}", false, false,
       {Get("Name", 1, VT_BSTR), Get("Identifier", 2, VT_I4), Get("Version", 3, VT_BSTR),
        Get("HasRemoteControl", 4, VT_BOOL), Get("HasMonitor", 5, VT_BOOL),
        Get("InstrumentType", 6, VT_I4), Get("IsExecWrapper", 7, VT_BOOL),
        GetObj("ComponentCollection", 8, "IERComponentCollection"),
        Get("CmdTreeFileName", 9, VT_BSTR), GetObj("Product", 10, "IERInstalledProduct"),
        Get("ClassId", 11, VT_BSTR), Get("MonitorClassId", 13, VT_BSTR),
        Get("HelpFileName", 14, VT_BSTR)}},
      {"IERMultimoduleAppCollection", "IDispatch", "{C1D746EC-05F3-41A7-ADAE-BA7263B5BB71}", true,
       true, Collection("IERMultimoduleApp")},
      {"IERMultimoduleApp", "IERBasicApp", "{5B65ACA3-762A-47C9-B8E8-EB7B561767CB}", true, true,
       {GetObj("ComponentCollection", 12, "IERComponentCollection"),
        Get("DefaultInstrumentIdentifier", 13, VT_I4)}},
      {"IERInstalledModule2", "IERInstalledModule", "{7695124E-F707-458F-B545-AE3EE7EC61E8}", true,
       true,
       {Get("DefaultOnlineAppIdentifier", 8, VT_I4), Get("Simulable", 9, VT_BOOL),
        Get("DefaultOnlineAppName", 10, VT_BSTR), Get("InstrumentRemoteServer", 11, VT_I4)}},
      {"IEROnlineApp2", "IEROnlineApp", "{ACE3328B-95A4-4419-9635-738FBA038FD0}", true, true,
       {Get("DefaultInstrumentIdentifier", 13, VT_I4)}},
      {"IERIntegratedApp2", "IERIntegratedApp", "{8ED7181B-5F62-4439-AC48-99DC51192944}", true,
       true,
       {GetObj("ConfigurationCollection", 13, "IERConfigurationCollection"),
        Get("DefaultInstrumentIdentifier", 14, VT_I4)}},
      {"IERConfigurationCollection", "IDispatch", "{568AA399-C871-48D4-8B6A-AE18FDDD8CF4}", false,
       false, Collection("IERConfiguration")},
      {"IERConfiguration", "IDispatch", "{AC50C9E9-6C39-4AE4-B2A1-559714EB5A92}", false, false,
       {Get("Name", 1, VT_BSTR), Get("Title", 2, VT_BSTR), Get("Description", 3, VT_BSTR),
        Get("Parameters", 4, VT_BSTR), Get("Visibility", 5, VT_BOOL),
        GetObj("ModuleSpecsCollection", 6, "IERModuleSpecsCollection")}},
      {"IERUnitType", "IDispatch", "{F376530D-23F1-4962-A82A-9CC31329CAF7}", false, false,
       {Get("Name", 1, VT_BSTR), Get("HotSwapType", 2, VT_I4), Get("Identifier", 3, VT_I4),
        Get("NumberOfSlot", 4, VT_I4), Get("Type", 5, VT_BSTR)}},
      {"IERUnitTypeCollection", "IDispatch", "{B05BEAD6-1EE8-4FB2-BF4F-1B710D99DDC2}", false, false,
       Collection("IERUnitType")},
      {"IERInstalledProductCollection", "IDispatch", "{7749D64D-A8BD-11D4-8560-00D0B7834D49}", true,
       true, Collection("IERInstalledProduct")},
      {"IERInstalledProductQuery", "IDispatch", "{AA5CA3A0-B0C9-11D4-8561-00D0B7834D49}", false,
       true,
       {Method("InstalledProductFromName", 1, {VT_BSTR}, "IERInstalledProduct"),
        Method("InstalledModuleFromID", 2, {VT_I4, VT_BOOL}, "IERInstalledModule"),
        Method("OnlineAppCollectionFromModuleID", 3, {VT_I4}, "IEROnlineAppCollection"),
        GetObj("UtilityAppCollection", 4, "IERUtilityAppCollection"),
        GetObj("IntegratedAppCollection", 5, "IERIntegratedAppCollection"),
        Method("InstalledProductFromID", 6, {VT_I4}, "IERInstalledProduct"),
        GetObj("InstalledModuleCollection", 7, "IERInstalledModuleCollection")}},
      {"IERInstalledProductQuery2", "IERInstalledProductQuery",
       "{C8D27E43-E35D-4EB7-8F3D-C6D59F680FC0}", false, true,
       {Method("InstrumentCollectionFromModuleID", 8, {VT_I4}, "IERInstrumentCollection"),
        GetObj("InstrumentCollection", 9, "IERInstrumentCollection"),
        GetObj("MultimoduleAppCollection", 10, "IERMultimoduleAppCollection")}},
      {"IERInstalledProductQuery3", "IERInstalledProductQuery2",
       "{CE3B5110-776D-4D68-A5F9-909C7C755E96}", false, true,
       {Method("InstrumentCollFromModuleID", 11, {VT_I4, kBytes}, "IERInstrumentCollection",
               "method InstrumentCollectionFromModuleID"),
        {"InstalledModuleFromID2", 12, Kind::Method, {VT_I4, kBytes, VT_BOOL}, VT_DISPATCH,
         "IERInstalledModule", "", false},
        Method("OnlineAppCollectionFromModuleID2", 13, {VT_I4, kBytes}, "IEROnlineAppCollection")}},
      {"IERInstalledProduct3", "IERInstalledProduct2", "{334CEFFE-1FA3-44A3-BE8C-E2C393525B20}",
       false, true,
       {Method("InstalledModuleFromID2", 22, {VT_I4, kBytes, VT_BOOL}, "IERInstalledModule",
               "property InstalledModuleFromID2")}},
      {"IERInstalledModule3", "IERInstalledModule2", "{633CBB17-3E52-412D-AE31-3ABB8274D990}", true,
       true, {Put("LongName", 12, VT_BSTR), Put("ShortName", 13, VT_BSTR)}},
      {"IERInstalledModulePhysicalModel", "IDispatch", "{0A545E00-A8E7-11D4-8560-00D0B7834D49}",
       true, true,
       {Get("HorizontalImage", 1, VT_BSTR), Get("VerticalImage", 2, VT_BSTR),
        Get("NumberOfSlot", 3, VT_I4),
        Get("ConnectorSlot", 4, VT_I4, "property ConnectorSlot (1-based (Left))")}},
      {"IERInstalledModuleHardwareAccess", "IDispatch", "{0A545E01-A8E7-11D4-8560-00D0B7834D49}",
       true, true,
       {Get("Url", 1, VT_BSTR), Get("ClassId", 2, VT_BSTR), Get("SimulatorClassId", 3, VT_BSTR),
        Get("EchoTest", 4, VT_BOOL)}},
      {"IERInstalledModuleHardwareAccess2", "IERInstalledModuleHardwareAccess",
       "{1CE8DEEB-D374-4701-81C5-9CBA0FAFBC44}", true, true,
       {Get("HotSwapType", 5, VT_I4), Get("NeedsHa2", 6, VT_BOOL), Get("Lazer2a3a", 7, VT_BOOL)}},
  };
  return list;
}

// A linear search with case-sensitive comparison that gives the first match. The pointer stays
// valid for the life of the program and must not be freed.
inline const Interface* Find(const std::string& name) {
  for (const Interface& i : Interfaces())
    if (i.name == name) return &i;
  // Null is an ordinary answer as well as a failed lookup: "IDispatch" has no row, and Chain
  // relies on that to stop.
  return nullptr;
}

// Every member an interface offers, in vtable order: the root's own members first.
inline std::vector<Member> Chain(const Interface& itf) {
  // The result holds copies, so a caller may keep it or point into it without touching the table.
  std::vector<Member> all;
  // Recurses until a base has no row, so base names must not form a cycle. For IEROnlineApp2 this
  // gathers eleven members from IERBasicApp, then one from IEROnlineApp.
  if (const Interface* base = Find(itf.base)) all = Chain(*base);
  // Own members go after the inherited ones, as in a single-inheritance vtable. The one that
  // IEROnlineApp2 adds lands at index 12, which is slot 19 once the seven IUnknown and IDispatch
  // slots are counted.
  all.insert(all.end(), itf.members.begin(), itf.members.end());
  return all;
}

// Gives the help string expected from type information. Count gives "", Item gives its stored
// "property Item (1-based)", and a member Name with an empty marker gives "property Name".
inline std::string Help(const Member& m) {
  // Has to come before the next test, which would otherwise return the dash itself as the help
  // text.
  if (m.help == "-") return "";
  if (!m.help.empty()) return m.help;
  // Getters and setters share the "property" prefix, so the two LongName members of
  // IERInstalledModule3 have the same help string.
  return (m.kind == Kind::Method ? "method " : "property ") + m.name;
}

}  // namespace expected
