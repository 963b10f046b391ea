// What the library publishes besides the calls: identities, flags, help strings, coclasses,
// enumerations, the module constants and the IDL text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelserver/cadastre/cadastre_typelib.h"
#include "modelserver/cadastre/tests/expected_interfaces.h"
#include "platform/com/guid.h"

namespace {

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

norrik::InvokeKind KindOf(expected::Kind k) {
  switch (k) {
    case expected::Kind::Get:
      return norrik::InvokeKind::PropGet;
    case expected::Kind::Put:
      return norrik::InvokeKind::PropPut;
    case expected::Kind::Method:
      break;
  }
  return norrik::InvokeKind::Func;
}

TEST(CadastreTypeLibContents, InterfacesCarryTheirIdentityBaseFlagsAndParameterDirectionsInLibraryOrder) {
  const norrik::TypeLibDesc& lib = norrik::CadastreTypeLib();
  EXPECT_EQ(Narrow(lib.name), "CadastreLib");
  EXPECT_EQ(norrik::FormatGuidUtf8(lib.libid), "{7749D641-A8BD-11D4-8560-00D0B7834D49}");
  EXPECT_EQ(lib.major, 1);
  EXPECT_EQ(lib.minor, 5);
  EXPECT_EQ(lib.lcid, 0u);
  EXPECT_EQ(Narrow(lib.helpString), "Lumetra Cadastre 1.5 Type Library");

  const std::vector<expected::Interface>& want = expected::Interfaces();
  ASSERT_EQ(lib.cInterfaces, want.size());
  for (UINT i = 0; i < lib.cInterfaces; ++i) {
    const norrik::InterfaceDesc& d = *lib.interfaces[i];
    const expected::Interface& e = want[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(Narrow(d.name), e.name);
    EXPECT_EQ(norrik::FormatGuidUtf8(d.iid), e.iid);
    EXPECT_EQ(d.base ? Narrow(d.base->name) : "IDispatch", e.base);
    EXPECT_EQ(d.flags, norrik::kIfDual | norrik::kIfOleAutomation |
                           (e.nonextensible ? norrik::kIfNonExtensible : 0));
    ASSERT_EQ(d.cMembers, e.members.size());
    for (UINT m = 0; m < d.cMembers; ++m) {
      const norrik::MemberDesc& md = d.members[m];
      const expected::Member& em = e.members[m];
      SCOPED_TRACE(em.name);
      EXPECT_EQ(Narrow(md.name), em.name);
      EXPECT_EQ(md.dispid, em.dispid);
      EXPECT_EQ(md.kind, KindOf(em.kind));
      // Ins first, then at most one out: the retval, but for the one member that has none.
      UINT ins = 0;
      while (ins < md.cParams && md.params[ins].flags == PARAMFLAG_FIN) ++ins;
      EXPECT_EQ(ins, em.ins.size());
      if (em.value != VT_EMPTY) {
        ASSERT_EQ(md.cParams, ins + 1);
        const norrik::ParamDesc& out = md.params[ins];
        EXPECT_EQ(out.flags, em.outIsRetval ? PARAMFLAG_FOUT | PARAMFLAG_FRETVAL : PARAMFLAG_FOUT);
        if (!em.valueItf.empty()) {
          EXPECT_EQ(Narrow(out.typeName), em.valueItf);
        }
      } else {
        EXPECT_EQ(md.cParams, ins);
      }
    }
  }
}

TEST(CadastreTypeLibContents, EnumerationTypedPropertiesNameTheirEnumeration) {
  const norrik::TypeLibDesc& lib = norrik::CadastreTypeLib();
  struct Case {
    std::string itf, member, type;
  };
  for (const Case& c : {Case{"IERInstalledModuleHardwareAccess2", "HotSwapType", "EHotSwapType"},
                        Case{"IERInstrument", "InstrumentType", "EInstrumentType"},
                        Case{"IERUnitType", "HotSwapType", "EUnitHotSwapType"}}) {
    SCOPED_TRACE(c.itf);
    const norrik::MemberDesc* m = nullptr;
    for (UINT i = 0; i < lib.cInterfaces; ++i)
      if (Narrow(lib.interfaces[i]->name) == c.itf) {
        std::u16string name(c.member.begin(), c.member.end());
        m = norrik::FindMemberByName(*lib.interfaces[i], name.c_str());
      }
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->cParams, 1u);
    EXPECT_EQ(m->params[0].vt, VT_I4);
    EXPECT_EQ(Narrow(m->params[0].typeName), c.type);
  }
}

TEST(CadastreTypeLibContents, CoClassesCarryTheirClassIdsCreatabilityAndInterfacesDefaultFirst) {
  struct Row {
    std::string name, clsid;
    bool creatable, lumetra;
    std::vector<std::string> interfaces;
  };
  const std::vector<Row> want = {
      {"InstalledProductCollection", "{7749D64E-A8BD-11D4-8560-00D0B7834D49}", true, true,
       {"IERInstalledProductCollection", "IERInstalledProductQuery", "IERInstalledProductQuery2",
        "IERInstalledProductQuery3"}},
      {"InstalledModuleCollection", "{0EE90F80-F692-11D4-8561-00D0B7834D49}", true, true,
       {"IERInstalledModuleCollection"}},
      {"InstalledProduct", "{7749D650-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IERInstalledProduct2", "IERInstalledProduct", "IERInstalledProduct3"}},
      {"InstalledModule", "{7749D652-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IERInstalledModule3", "IERInstalledModule2", "IERInstalledModule",
        "IERInstalledModulePhysicalModel", "IERInstalledModuleHardwareAccess2",
        "IERInstalledModuleHardwareAccess"}},
      {"OnlineAppCollection", "{7749D654-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IEROnlineAppCollection"}},
      {"OfflineAppCollection", "{7749D656-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IEROfflineAppCollection"}},
      {"UtilityAppCollection", "{7749D658-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IERUtilityAppCollection"}},
      {"IntegratedAppCollection", "{7749D65A-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IERIntegratedAppCollection"}},
      {"OnlineApp", "{7749D65C-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IEROnlineApp2", "IEROnlineApp"}},
      {"OfflineApp", "{7749D65E-A8BD-11D4-8560-00D0B7834D49}", false, true, {"IEROfflineApp"}},
      {"UtilityApp", "{7749D660-A8BD-11D4-8560-00D0B7834D49}", false, true, {"IERUtilityApp"}},
      {"IntegratedApp", "{7749D662-A8BD-11D4-8560-00D0B7834D49}", false, true,
       {"IERIntegratedApp2", "IERIntegratedApp"}},
      {"MultimoduleApp", "{05981B6B-1FF9-4A86-81CE-BCCE810AA2D7}", false, true,
       {"IERMultimoduleApp"}},
      {"MultimoduleAppCollection", "{AFA8BA91-7DB4-42E1-9D30-DA7769468C66}", false, true,
       {"IERMultimoduleAppCollection"}},
      {"ComponentCollection", "{7472F868-A995-11D4-8560-00D0B7834D49}", false, true,
       {"IERComponentCollection"}},
      {"ModuleSpecsCollection", "{7472F86A-A995-11D4-8560-00D0B7834D49}", false, true,
       {"IERModuleSpecsCollection"}},
      {"Component", "{7472F86C-A995-11D4-8560-00D0B7834D49}", false, true, {"IERComponent"}},
      {"ModuleSpecs", "{7472F86E-A995-11D4-8560-00D0B7834D49}", false, true, {"IERModuleSpecs"}},
      {"Instrument", "{C608A6C4-17F1-4947-AF43-3D063FA8940F}", true, false, {"IERInstrument"}},
      {"InstrumentCollection", "{FED31A75-31C9-48B0-8AF4-CCE1A5DBB461}", true, false,
       {"IERInstrumentCollection"}},
      {"UnitType", "{8939770E-8A4E-4264-BC07-806D121F3127}", true, false, {"IERUnitType"}},
      {"Configuration", "{AFEBF7B3-534F-4F3F-A56C-F4BBC7CC213B}", true, false, {"IERConfiguration"}},
      {"ConfigurationCollection", "{67F7F58F-CDB1-45AE-B896-4B3B681061EF}", true, false,
       {"IERConfigurationCollection"}},
      {"UnitTypeCollection", "{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}", true, false,
       {"IERUnitTypeCollection"}},
  };
  const norrik::TypeLibDesc& lib = norrik::CadastreTypeLib();
  ASSERT_EQ(lib.cCoClasses, want.size());
  for (UINT i = 0; i < lib.cCoClasses; ++i) {
    const norrik::CoClassDesc& c = *lib.coclasses[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(Narrow(c.name), want[i].name);
    EXPECT_EQ(norrik::FormatGuidUtf8(c.clsid), want[i].clsid);
    EXPECT_EQ(c.noncreatable, !want[i].creatable);
    EXPECT_EQ(Narrow(c.helpString), (want[i].lumetra ? "Lumetra " : "") + want[i].name + " Class");
    std::vector<std::string> interfaces;
    for (UINT k = 0; k < c.cInterfaces; ++k) interfaces.push_back(Narrow(c.interfaces[k]->name));
    EXPECT_EQ(interfaces, want[i].interfaces);
  }
  EXPECT_EQ(CLSID_InstalledProductCollection, norrik::ParseGuid(want[0].clsid).value());
  EXPECT_EQ(CLSID_UnitTypeCollection, norrik::ParseGuid(want.back().clsid).value());
}

TEST(CadastreTypeLibContents, EnumerationsAndModuleConstantsHaveTheirPublishedValues) {
  struct Constant {
    std::string name;
    LONG value;
  };
  struct Enumeration {
    std::string name;
    std::vector<Constant> constants;
  };
  const std::vector<Enumeration> want = {
      {"EHotSwapType", {{"moduleHS", 0}, {"unitHS", 1}, {"platFormHS", 2}}},
      {"EInstrumentType",
       {{"mesureMonoModule", 0}, {"mesureMultiModule", 1}, {"mesureVirtuel", 2},
        {"controlMonoModule", 3}, {"controlMultiModule", 4}}},
      {"EUnitHotSwapType", {{"supportHS", 0}, {"noHS", 1}}},
  };
  const norrik::TypeLibDesc& lib = norrik::CadastreTypeLib();
  ASSERT_EQ(lib.cEnums, want.size());
  for (UINT i = 0; i < lib.cEnums; ++i) {
    const norrik::EnumDesc& e = *lib.enums[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(Narrow(e.name), want[i].name);
    ASSERT_EQ(e.cConstants, want[i].constants.size());
    for (UINT k = 0; k < e.cConstants; ++k) {
      EXPECT_EQ(Narrow(e.constants[k].name), want[i].constants[k].name);
      EXPECT_EQ(e.constants[k].value, want[i].constants[k].value);
    }
  }
  EXPECT_EQ(PROTLEVEL_ADMIN, 2);
  EXPECT_EQ(PROTLEVEL_USER, 1);
  EXPECT_EQ(PROTLEVEL_GUEST, 0);
}

TEST(CadastreTypeLibContents, IdlTextNamesEveryEntryWithTheModuleInsideTheLibrary) {
  const std::string idl = norrik::WriteCadastreIdl();
  ASSERT_FALSE(idl.empty());
  EXPECT_NE(idl.find("library CadastreLib"), std::string::npos);
  EXPECT_NE(idl.find("7749D641-A8BD-11D4-8560-00D0B7834D49"), std::string::npos);
  for (const expected::Interface& itf : expected::Interfaces()) {
    EXPECT_NE(idl.find("interface " + itf.name), std::string::npos) << itf.name;
    EXPECT_NE(idl.find(itf.iid.substr(1, 36)), std::string::npos) << itf.name;
  }
  for (const char* e : {"EHotSwapType", "EInstrumentType", "EUnitHotSwapType", "platFormHS"})
    EXPECT_NE(idl.find(e), std::string::npos) << e;
  for (const char* c : {"coclass InstalledProductCollection", "coclass UnitTypeCollection"})
    EXPECT_NE(idl.find(c), std::string::npos) << c;
  std::size_t module = idl.find("module CadastreModule");
  ASSERT_NE(module, std::string::npos);
  EXPECT_NE(idl.find("A1022020-BB17-11D4-8561-00D0B7834D49"), std::string::npos);
  EXPECT_NE(idl.find("const long PROTLEVEL_ADMIN = 2;"), std::string::npos);
  EXPECT_NE(idl.find("const long PROTLEVEL_GUEST = 0;"), std::string::npos);
  // In library order: after the coclass ModuleSpecs, before the coclass Instrument.
  EXPECT_LT(idl.find("coclass ModuleSpecs {"), module);
  EXPECT_LT(module, idl.find("coclass Instrument {"));
  // A class that cannot be created is hidden too.
  EXPECT_NE(idl.find("helpstring(\"Lumetra InstalledModule Class\"),\n      hidden,\n      noncreatable"),
            std::string::npos);
  EXPECT_EQ(idl.find("helpstring(\"Instrument Class\"),\n      hidden"), std::string::npos);
}

}  // namespace
