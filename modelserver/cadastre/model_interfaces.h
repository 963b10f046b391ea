// The published interfaces of the model server: the enumerations, the 37 dual interfaces, their
// IIDs, the class identifiers and the CadastreModule constants of CadastreLib 1.5.
//
// Each interface is written once, as a list of its own members in vtable order
// (CADASTRE_MEMBERS_<name>). The same list declares the C++ interface here and builds the
// dispatch description in cadastre_typelib.cpp, so a late-bound call reaches exactly the slot an
// early-bound client calls, with the same parameter types.
//
// Member forms in a list (X is the consumer, I the interface):
//   X(I, GET, Name, dispid, T)             get_Name(T* pVal), help "property Name"
//   X(I, GETP, Name, dispid, T, p, help)   get_Name(T* p) with its own parameter name and help
//   X(I, PUT, Name, dispid, T)             put_Name(T), help "property Name"
//   X(I, MEMBER, kind, Name, dispid, help, (flag, T, name)...)
//                                          any member; kind is Func, PropGet or PropPut; flag is
//                                          FIN, FINREF (an in value passed by reference: a
//                                          pointer to T), FOUT (a pointer to T) or FRETVAL (the
//                                          same, and the value the call gives back)
// A parameter's T is its value type: LONG, BSTR, VARIANT_BOOL, VARIANT, SAFEARRAY* (bytes), an
// enumeration or a pointer to an interface. The EEPROM images are byte arrays passed by
// reference, so a caller in the server can tell "no array" (a null reference) from "a null
// array".
#pragma once

#include "platform/com/interfaces.h"

// ---- Library -----------------------------------------------------------------------------------

inline constexpr GUID LIBID_CadastreLib = MakeGuid("{7749D641-A8BD-11D4-8560-00D0B7834D49}");
inline constexpr WORD kCadastreLibMajor = 1;
inline constexpr WORD kCadastreLibMinor = 5;

// ---- Enumerations ------------------------------------------------------------------------------

// CADASTRE_CONSTANTS_<enumeration>(C): C(name, value) for each constant, in declaration order.
#define CADASTRE_CONSTANTS_EHotSwapType(C) C(moduleHS, 0) C(unitHS, 1) C(platFormHS, 2)
#define CADASTRE_CONSTANTS_EInstrumentType(C)                                     \
  C(mesureMonoModule, 0) C(mesureMultiModule, 1) C(mesureVirtuel, 2)              \
  C(controlMonoModule, 3) C(controlMultiModule, 4)
#define CADASTRE_CONSTANTS_EUnitHotSwapType(C) C(supportHS, 0) C(noHS, 1)

// The enumerations of the library, in library order.
#define CADASTRE_ENUMERATIONS(E) E(EHotSwapType) E(EInstrumentType) E(EUnitHotSwapType)

// The CadastreModule constants, for clients (a utility application reports its level as a
// plain long).
#define CADASTRE_MODULE_CONSTANTS(C) C(PROTLEVEL_ADMIN, 2) C(PROTLEVEL_USER, 1) C(PROTLEVEL_GUEST, 0)
inline constexpr GUID GUID_CadastreModule = MakeGuid("{A1022020-BB17-11D4-8561-00D0B7834D49}");

#define CADASTRE_ENUM_CONSTANT_(name, value) name = value,
// An automation enumeration travels as a 4-byte integer, so each has LONG underneath.
#define CADASTRE_DECLARE_ENUM_(E) \
  enum E : LONG { CADASTRE_CONSTANTS_##E(CADASTRE_ENUM_CONSTANT_) };
CADASTRE_ENUMERATIONS(CADASTRE_DECLARE_ENUM_)
#undef CADASTRE_DECLARE_ENUM_

#define CADASTRE_MODULE_CONSTANT_(name, value) inline constexpr LONG name = value;
CADASTRE_MODULE_CONSTANTS(CADASTRE_MODULE_CONSTANT_)
#undef CADASTRE_MODULE_CONSTANT_

// ---- Interfaces --------------------------------------------------------------------------------

// The interfaces of the library in library order: X(name, base, IID, nonextensible, "Lumetra "
// in the help string). A base always comes before the interfaces derived from it.
#define CADASTRE_INTERFACES(X)                                                                     \
  X(IERBasicApp, IDispatch, "{05D8E0A0-A8EA-11D4-8560-00D0B7834D49}", false, true)                 \
  X(IERInstalledProduct, IDispatch, "{7749D64F-A8BD-11D4-8560-00D0B7834D49}", false, true)         \
  X(IEROnlineAppCollection, IDispatch, "{7749D653-A8BD-11D4-8560-00D0B7834D49}", true, true)       \
  X(IEROnlineApp, IERBasicApp, "{7749D65B-A8BD-11D4-8560-00D0B7834D49}", true, true)               \
  X(IERComponentCollection, IDispatch, "{7472F867-A995-11D4-8560-00D0B7834D49}", true, false)      \
  X(IERComponent, IDispatch, "{7472F86B-A995-11D4-8560-00D0B7834D49}", true, false)                \
  X(IEROfflineAppCollection, IDispatch, "{7749D655-A8BD-11D4-8560-00D0B7834D49}", true, true)      \
  X(IEROfflineApp, IERBasicApp, "{7749D65D-A8BD-11D4-8560-00D0B7834D49}", true, true)              \
  X(IERUtilityAppCollection, IDispatch, "{7749D657-A8BD-11D4-8560-00D0B7834D49}", true, true)      \
  X(IERUtilityApp, IERBasicApp, "{7749D65F-A8BD-11D4-8560-00D0B7834D49}", true, true)              \
  X(IERIntegratedAppCollection, IDispatch, "{7749D659-A8BD-11D4-8560-00D0B7834D49}", true, true)   \
  X(IERIntegratedApp, IERBasicApp, "{7749D661-A8BD-11D4-8560-00D0B7834D49}", true, true)           \
  X(IERModuleSpecsCollection, IDispatch, "{7472F869-A995-11D4-8560-00D0B7834D49}", true, false)    \
  X(IERModuleSpecs, IDispatch, "{7472F86D-A995-11D4-8560-00D0B7834D49}", true, false)              \
  X(IERInstalledModule, IDispatch, "{7749D651-A8BD-11D4-8560-00D0B7834D49}", true, true)           \
  X(IERInstalledModuleCollection, IDispatch, "{79F3D220-F691-11D4-8561-00D0B7834D49}", true, true) \
  X(IERInstalledProduct2, IERInstalledProduct, "{8F944C24-DBAF-420D-AC12-752008FE184C}", false,    \
    true)                                                                                          \
  X(IERInstrumentCollection, IDispatch, "{97A074F0-2F9E-4E26-9524-D2B839B6856E}", false, false)    \
  X(IERInstrument, IDispatch, "{507DCB62-CE9A-4A80-A53B-29322B80E432}", false, false)              \
  X(IERMultimoduleAppCollection, IDispatch, "{C1D746EC-05F3-41A7-ADAE-BA7263B5BB71}", true, true)  \
  X(IERMultimoduleApp, IERBasicApp, "{5B65ACA3-762A-47C9-B8E8-EB7B561767CB}", true, true)          \
  X(IERInstalledModule2, IERInstalledModule, "{7695124E-F707-458F-B545-AE3EE7EC61E8}", true, true) \
  X(IEROnlineApp2, IEROnlineApp, "{ACE3328B-95A4-4419-9635-738FBA038FD0}", true, true)             \
  X(IERIntegratedApp2, IERIntegratedApp, "{8ED7181B-5F62-4439-AC48-99DC51192944}", true, true)     \
  X(IERConfigurationCollection, IDispatch, "{568AA399-C871-48D4-8B6A-AE18FDDD8CF4}", false, false) \
  X(IERConfiguration, IDispatch, "{AC50C9E9-6C39-4AE4-B2A1-559714EB5A92}", false, false)           \
  X(IERUnitType, IDispatch, "{F376530D-23F1-4962-A82A-9CC31329CAF7}", false, false)                \
  X(IERUnitTypeCollection, IDispatch, "{B05BEAD6-1EE8-4FB2-BF4F-1B710D99DDC2}", false, false)      \
  X(IERInstalledProductCollection, IDispatch, "{7749D64D-A8BD-11D4-8560-00D0B7834D49}", true,      \
    true)                                                                                          \
  X(IERInstalledProductQuery, IDispatch, "{AA5CA3A0-B0C9-11D4-8561-00D0B7834D49}", false, true)    \
  X(IERInstalledProductQuery2, IERInstalledProductQuery, "{C8D27E43-E35D-4EB7-8F3D-C6D59F680FC0}", \
    false, true)                                                                                   \
  X(IERInstalledProductQuery3, IERInstalledProductQuery2,                                          \
    "{CE3B5110-776D-4D68-A5F9-909C7C755E96}", false, true)                                         \
  X(IERInstalledProduct3, IERInstalledProduct2, "{334CEFFE-1FA3-44A3-BE8C-E2C393525B20}", false,   \
    true)                                                                                          \
  X(IERInstalledModule3, IERInstalledModule2, "{633CBB17-3E52-412D-AE31-3ABB8274D990}", true,      \
    true)                                                                                          \
  X(IERInstalledModulePhysicalModel, IDispatch, "{0A545E00-A8E7-11D4-8560-00D0B7834D49}", true,    \
    true)                                                                                          \
  X(IERInstalledModuleHardwareAccess, IDispatch, "{0A545E01-A8E7-11D4-8560-00D0B7834D49}", true,   \
    true)                                                                                          \
  X(IERInstalledModuleHardwareAccess2, IERInstalledModuleHardwareAccess,                           \
    "{1CE8DEEB-D374-4701-81C5-9CBA0FAFBC44}", true, true)

// The three members every collection has, and nothing more. Items are numbered from 1.
#define CADASTRE_COLLECTION_MEMBERS(X, I, Element)                                   \
  X(I, GETP, Count, 1, LONG, pnCount, nullptr)                                       \
  X(I, MEMBER, PropGet, Item, 0, u"property Item (1-based)", (FIN, LONG, nItem),     \
    (FRETVAL, Element*, ppItem))                                                     \
  X(I, GETP, _NewEnum, -4, IUnknown*, ppEnum, nullptr)

#define CADASTRE_MEMBERS_IERBasicApp(X, I)     \
  X(I, GET, Product, 1, IERInstalledProduct*)  \
  X(I, GET, Name, 2, BSTR)                     \
  X(I, GET, ExecutableFile, 3, BSTR)           \
  X(I, GET, Parameters, 4, BSTR)               \
  X(I, GET, NewApp, 5, VARIANT_BOOL)           \
  X(I, GET, Icon, 6, BSTR)                     \
  X(I, GET, Version, 7, BSTR)                  \
  X(I, GET, ProxyClassId, 8, BSTR)             \
  X(I, GET, Identifier, 9, LONG)               \
  X(I, GET, Visibility, 10, VARIANT_BOOL)      \
  X(I, GET, SingleInstance, 11, VARIANT_BOOL)

#define CADASTRE_MEMBERS_IERInstalledProduct(X, I)                                          \
  X(I, GET, Name, 1, BSTR)                                                                  \
  X(I, GET, Icon, 2, BSTR)                                                                  \
  X(I, GET, Version, 3, BSTR)                                                               \
  X(I, GET, Protection, 4, VARIANT)                                                         \
  X(I, GET, OnlineAppCollection, 5, IEROnlineAppCollection*)                                \
  X(I, GET, OfflineAppCollection, 6, IEROfflineAppCollection*)                              \
  X(I, GET, UtilityAppCollection, 7, IERUtilityAppCollection*)                              \
  X(I, GET, IntegratedAppCollection, 8, IERIntegratedAppCollection*)                        \
  X(I, GET, LocalPath, 9, BSTR)                                                             \
  X(I, GET, ResourcePath, 10, BSTR)                                                         \
  X(I, GET, HelpPath, 11, BSTR)                                                             \
  X(I, MEMBER, Func, InstalledModuleFromID, 12, u"method InstalledModuleFromID",            \
    (FIN, LONG, nModuleID), (FIN, VARIANT_BOOL, bKeep), (FRETVAL, IERInstalledModule*, ppModule)) \
  X(I, GET, Identifier, 13, LONG)                                                           \
  X(I, GET, InstalledModuleCollection, 14, IERInstalledModuleCollection*)

#define CADASTRE_MEMBERS_IEROnlineAppCollection(X, I) CADASTRE_COLLECTION_MEMBERS(X, I, IEROnlineApp)

#define CADASTRE_MEMBERS_IEROnlineApp(X, I) X(I, GET, ComponentCollection, 12, IERComponentCollection*)

#define CADASTRE_MEMBERS_IERComponentCollection(X, I) CADASTRE_COLLECTION_MEMBERS(X, I, IERComponent)

#define CADASTRE_MEMBERS_IERComponent(X, I) X(I, GET, Name, 1, BSTR)

#define CADASTRE_MEMBERS_IEROfflineAppCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IEROfflineApp)

#define CADASTRE_MEMBERS_IEROfflineApp(X, I)

#define CADASTRE_MEMBERS_IERUtilityAppCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERUtilityApp)

#define CADASTRE_MEMBERS_IERUtilityApp(X, I) \
  X(I, GET, LumetraOwner, 12, VARIANT_BOOL)  \
  X(I, GET, ProtectionLevel, 13, LONG)

#define CADASTRE_MEMBERS_IERIntegratedAppCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERIntegratedApp)

#define CADASTRE_MEMBERS_IERIntegratedApp(X, I) \
  X(I, GET, ModuleSpecsCollection, 12, IERModuleSpecsCollection*)

#define CADASTRE_MEMBERS_IERModuleSpecsCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERModuleSpecs)

#define CADASTRE_MEMBERS_IERModuleSpecs(X, I)   \
  X(I, GET, Name, 1, BSTR)                      \
  X(I, GET, NumberOfModuleMin, 2, LONG)         \
  X(I, GET, NumberOfModuleMax, 3, LONG)         \
  X(I, GET, NumberOfModuleStep, 4, LONG)        \
  X(I, GET, ComponentCollection, 5, IERComponentCollection*)

#define CADASTRE_MEMBERS_IERInstalledModule(X, I)                \
  X(I, GET, Identifier, 1, LONG)                                 \
  X(I, GET, Product, 2, IERInstalledProduct*)                    \
  X(I, GET, LongName, 3, BSTR)                                   \
  X(I, GET, ShortName, 4, BSTR)                                  \
  X(I, GET, ComponentCollection, 5, IERComponentCollection*)     \
  X(I, GET, CmdLineUrl, 6, BSTR)                                 \
  X(I, GET, HelpUrl, 7, BSTR)

#define CADASTRE_MEMBERS_IERInstalledModuleCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERInstalledModule)

// DISPIDs 16 to 19 of the product chain name no member.
#define CADASTRE_MEMBERS_IERInstalledProduct2(X, I)                          \
  X(I, GET, InstrumentCollection, 15, IERInstrumentCollection*)              \
  X(I, GET, MultimoduleAppCollection, 20, IERMultimoduleAppCollection*)      \
  X(I, GET, DataPath, 21, BSTR)

#define CADASTRE_MEMBERS_IERInstrumentCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERInstrument)

// DISPID 12 names no member.
#define CADASTRE_MEMBERS_IERInstrument(X, I)                                              \
  X(I, GET, Name, 1, BSTR)                                                                \
  X(I, GET, Identifier, 2, LONG)                                                          \
  X(I, GET, Version, 3, BSTR)                                                             \
  X(I, GET, HasRemoteControl, 4, VARIANT_BOOL)                                            \
  X(I, GET, HasMonitor, 5, VARIANT_BOOL)                                                  \
  X(I, GET, InstrumentType, 6, EInstrumentType)                                           \
  X(I, GET, IsExecWrapper, 7, VARIANT_BOOL)                                               \
  X(I, GET, ComponentCollection, 8, IERComponentCollection*)                              \
  X(I, GET, CmdTreeFileName, 9, BSTR)                                                     \
  X(I, GET, Product, 10, IERInstalledProduct*)                                            \
  X(I, GET, ClassId, 11, BSTR)                                                            \
  X(I, GETP, MonitorClassId, 13, BSTR, pbstrMonitorClassId, u"property MonitorClassId")   \
  X(I, GET, HelpFileName, 14, BSTR)

#define CADASTRE_MEMBERS_IERMultimoduleAppCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERMultimoduleApp)

#define CADASTRE_MEMBERS_IERMultimoduleApp(X, I)                  \
  X(I, GET, ComponentCollection, 12, IERComponentCollection*)     \
  X(I, GET, DefaultInstrumentIdentifier, 13, LONG)

#define CADASTRE_MEMBERS_IERInstalledModule2(X, I)    \
  X(I, GET, DefaultOnlineAppIdentifier, 8, LONG)      \
  X(I, GET, Simulable, 9, VARIANT_BOOL)               \
  X(I, GET, DefaultOnlineAppName, 10, BSTR)           \
  X(I, GET, InstrumentRemoteServer, 11, LONG)

#define CADASTRE_MEMBERS_IEROnlineApp2(X, I) X(I, GET, DefaultInstrumentIdentifier, 13, LONG)

#define CADASTRE_MEMBERS_IERIntegratedApp2(X, I)                          \
  X(I, GET, ConfigurationCollection, 13, IERConfigurationCollection*)     \
  X(I, GET, DefaultInstrumentIdentifier, 14, LONG)

#define CADASTRE_MEMBERS_IERConfigurationCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERConfiguration)

#define CADASTRE_MEMBERS_IERConfiguration(X, I)                       \
  X(I, GET, Name, 1, BSTR)                                            \
  X(I, GET, Title, 2, BSTR)                                           \
  X(I, GET, Description, 3, BSTR)                                     \
  X(I, GET, Parameters, 4, BSTR)                                      \
  X(I, GET, Visibility, 5, VARIANT_BOOL)                              \
  X(I, GET, ModuleSpecsCollection, 6, IERModuleSpecsCollection*)

#define CADASTRE_MEMBERS_IERUnitType(X, I)        \
  X(I, GET, Name, 1, BSTR)                        \
  X(I, GET, HotSwapType, 2, EUnitHotSwapType)     \
  X(I, GET, Identifier, 3, LONG)                  \
  X(I, GET, NumberOfSlot, 4, LONG)                \
  X(I, GET, Type, 5, BSTR)

#define CADASTRE_MEMBERS_IERUnitTypeCollection(X, I) CADASTRE_COLLECTION_MEMBERS(X, I, IERUnitType)

#define CADASTRE_MEMBERS_IERInstalledProductCollection(X, I) \
  CADASTRE_COLLECTION_MEMBERS(X, I, IERInstalledProduct)

#define CADASTRE_MEMBERS_IERInstalledProductQuery(X, I)                                            \
  X(I, MEMBER, Func, InstalledProductFromName, 1, u"method InstalledProductFromName",              \
    (FIN, BSTR, bstrProductName), (FRETVAL, IERInstalledProduct*, ppProduct))                      \
  X(I, MEMBER, Func, InstalledModuleFromID, 2, u"method InstalledModuleFromID",                    \
    (FIN, LONG, nModuleID), (FIN, VARIANT_BOOL, bKeep), (FRETVAL, IERInstalledModule*, ppModule))  \
  X(I, MEMBER, Func, OnlineAppCollectionFromModuleID, 3, u"method OnlineAppCollectionFromModuleID", \
    (FIN, LONG, nModuleID), (FRETVAL, IEROnlineAppCollection*, pVal))                              \
  X(I, GET, UtilityAppCollection, 4, IERUtilityAppCollection*)                                     \
  X(I, GET, IntegratedAppCollection, 5, IERIntegratedAppCollection*)                               \
  X(I, MEMBER, Func, InstalledProductFromID, 6, u"method InstalledProductFromID",                  \
    (FIN, LONG, nProductID), (FRETVAL, IERInstalledProduct*, ppProduct))                           \
  X(I, GET, InstalledModuleCollection, 7, IERInstalledModuleCollection*)

#define CADASTRE_MEMBERS_IERInstalledProductQuery2(X, I)                                           \
  X(I, MEMBER, Func, InstrumentCollectionFromModuleID, 8,                                          \
    u"method InstrumentCollectionFromModuleID", (FIN, LONG, nModuleID),                            \
    (FRETVAL, IERInstrumentCollection*, ppColl))                                                   \
  X(I, GET, InstrumentCollection, 9, IERInstrumentCollection*)                                     \
  X(I, GET, MultimoduleAppCollection, 10, IERMultimoduleAppCollection*)

// InstalledModuleFromID2 gives its module through an out parameter that is not the call's value.
#define CADASTRE_MEMBERS_IERInstalledProductQuery3(X, I)                                          \
  X(I, MEMBER, Func, InstrumentCollFromModuleID, 11, u"method InstrumentCollectionFromModuleID",  \
    (FIN, LONG, nModuleID), (FINREF, SAFEARRAY*, pBuffer),                                        \
    (FRETVAL, IERInstrumentCollection*, ppColl))                                                  \
  X(I, MEMBER, Func, InstalledModuleFromID2, 12, u"method InstalledModuleFromID2",                \
    (FIN, LONG, nModuleID), (FINREF, SAFEARRAY*, pBuffer), (FIN, VARIANT_BOOL, bKeep),            \
    (FOUT, IERInstalledModule*, ppModule))                                                        \
  X(I, MEMBER, Func, OnlineAppCollectionFromModuleID2, 13,                                        \
    u"method OnlineAppCollectionFromModuleID2", (FIN, LONG, nModuleID),                           \
    (FINREF, SAFEARRAY*, pBuffer), (FRETVAL, IEROnlineAppCollection*, ppColl))

#define CADASTRE_MEMBERS_IERInstalledProduct3(X, I)                                               \
  X(I, MEMBER, Func, InstalledModuleFromID2, 22, u"property InstalledModuleFromID2",              \
    (FIN, LONG, nModuleID), (FINREF, SAFEARRAY*, ppsa), (FIN, VARIANT_BOOL, bKeep),               \
    (FRETVAL, IERInstalledModule*, ppModule))

#define CADASTRE_MEMBERS_IERInstalledModule3(X, I) \
  X(I, PUT, LongName, 12, BSTR)                    \
  X(I, PUT, ShortName, 13, BSTR)

#define CADASTRE_MEMBERS_IERInstalledModulePhysicalModel(X, I)                            \
  X(I, GET, HorizontalImage, 1, BSTR)                                                     \
  X(I, GET, VerticalImage, 2, BSTR)                                                       \
  X(I, GET, NumberOfSlot, 3, LONG)                                                        \
  X(I, GETP, ConnectorSlot, 4, LONG, pVal, u"property ConnectorSlot (1-based (Left))")

#define CADASTRE_MEMBERS_IERInstalledModuleHardwareAccess(X, I) \
  X(I, GET, Url, 1, BSTR)                                       \
  X(I, GET, ClassId, 2, BSTR)                                   \
  X(I, GET, SimulatorClassId, 3, BSTR)                          \
  X(I, GET, EchoTest, 4, VARIANT_BOOL)

#define CADASTRE_MEMBERS_IERInstalledModuleHardwareAccess2(X, I) \
  X(I, GET, HotSwapType, 5, EHotSwapType)                        \
  X(I, GET, NeedsHa2, 6, VARIANT_BOOL)                           \
  X(I, GET, Lazer2a3a, 7, VARIANT_BOOL)

// ---- Coclasses ---------------------------------------------------------------------------------

// The classes of the library in library order: C(name, CLSID, creatable, "Lumetra " in the help
// string, (interfaces, default first)). A class that is not creatable is also hidden. Only
// InstalledProductCollection and UnitTypeCollection have class objects in the server.
#define CADASTRE_COCLASSES(C)                                                                      \
  C(InstalledProductCollection, "{7749D64E-A8BD-11D4-8560-00D0B7834D49}", true, true,              \
    (IERInstalledProductCollection, IERInstalledProductQuery, IERInstalledProductQuery2,           \
     IERInstalledProductQuery3))                                                                   \
  C(InstalledModuleCollection, "{0EE90F80-F692-11D4-8561-00D0B7834D49}", true, true,               \
    (IERInstalledModuleCollection))                                                                \
  C(InstalledProduct, "{7749D650-A8BD-11D4-8560-00D0B7834D49}", false, true,                       \
    (IERInstalledProduct2, IERInstalledProduct, IERInstalledProduct3))                             \
  C(InstalledModule, "{7749D652-A8BD-11D4-8560-00D0B7834D49}", false, true,                        \
    (IERInstalledModule3, IERInstalledModule2, IERInstalledModule,                                 \
     IERInstalledModulePhysicalModel, IERInstalledModuleHardwareAccess2,                           \
     IERInstalledModuleHardwareAccess))                                                            \
  C(OnlineAppCollection, "{7749D654-A8BD-11D4-8560-00D0B7834D49}", false, true,                    \
    (IEROnlineAppCollection))                                                                      \
  C(OfflineAppCollection, "{7749D656-A8BD-11D4-8560-00D0B7834D49}", false, true,                   \
    (IEROfflineAppCollection))                                                                     \
  C(UtilityAppCollection, "{7749D658-A8BD-11D4-8560-00D0B7834D49}", false, true,                   \
    (IERUtilityAppCollection))                                                                     \
  C(IntegratedAppCollection, "{7749D65A-A8BD-11D4-8560-00D0B7834D49}", false, true,                \
    (IERIntegratedAppCollection))                                                                  \
  C(OnlineApp, "{7749D65C-A8BD-11D4-8560-00D0B7834D49}", false, true,                              \
    (IEROnlineApp2, IEROnlineApp))                                                                 \
  C(OfflineApp, "{7749D65E-A8BD-11D4-8560-00D0B7834D49}", false, true, (IEROfflineApp))            \
  C(UtilityApp, "{7749D660-A8BD-11D4-8560-00D0B7834D49}", false, true, (IERUtilityApp))            \
  C(IntegratedApp, "{7749D662-A8BD-11D4-8560-00D0B7834D49}", false, true,                          \
    (IERIntegratedApp2, IERIntegratedApp))                                                         \
  C(MultimoduleApp, "{05981B6B-1FF9-4A86-81CE-BCCE810AA2D7}", false, true, (IERMultimoduleApp))    \
  C(MultimoduleAppCollection, "{AFA8BA91-7DB4-42E1-9D30-DA7769468C66}", false, true,               \
    (IERMultimoduleAppCollection))                                                                 \
  C(ComponentCollection, "{7472F868-A995-11D4-8560-00D0B7834D49}", false, true,                    \
    (IERComponentCollection))                                                                      \
  C(ModuleSpecsCollection, "{7472F86A-A995-11D4-8560-00D0B7834D49}", false, true,                  \
    (IERModuleSpecsCollection))                                                                    \
  C(Component, "{7472F86C-A995-11D4-8560-00D0B7834D49}", false, true, (IERComponent))              \
  C(ModuleSpecs, "{7472F86E-A995-11D4-8560-00D0B7834D49}", false, true, (IERModuleSpecs))          \
  C(Instrument, "{C608A6C4-17F1-4947-AF43-3D063FA8940F}", true, false, (IERInstrument))            \
  C(InstrumentCollection, "{FED31A75-31C9-48B0-8AF4-CCE1A5DBB461}", true, false,                   \
    (IERInstrumentCollection))                                                                     \
  C(UnitType, "{8939770E-8A4E-4264-BC07-806D121F3127}", true, false, (IERUnitType))                \
  C(Configuration, "{AFEBF7B3-534F-4F3F-A56C-F4BBC7CC213B}", true, false, (IERConfiguration))      \
  C(ConfigurationCollection, "{67F7F58F-CDB1-45AE-B896-4B3B681061EF}", true, false,                \
    (IERConfigurationCollection))                                                                  \
  C(UnitTypeCollection, "{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}", true, false,                     \
    (IERUnitTypeCollection))

#define CADASTRE_DECLARE_CLSID_(Name, clsid, creatable, lumetra, interfaces) \
  inline constexpr CLSID CLSID_##Name = MakeGuid(clsid);
CADASTRE_COCLASSES(CADASTRE_DECLARE_CLSID_)
#undef CADASTRE_DECLARE_CLSID_

// ---- Turning the lists into C++ ------------------------------------------------------------------

// Facts about one interface of the library beyond its members, filled in for every interface
// below: Base (the interface it derives from), kName, kNonExtensible, kLumetraHelp.
template <class I>
struct CadastreInterfaceTraits;

#define CADASTRE_CAT_(a, b) a##b
#define CADASTRE_CAT(a, b) CADASTRE_CAT_(a, b)

// Maps F over one to six items, with commas between the results.
#define CADASTRE_NARGS_(a, b, c, d, e, f, n, ...) n
#define CADASTRE_NARGS(...) CADASTRE_NARGS_(__VA_ARGS__, 6, 5, 4, 3, 2, 1, 0)
#define CADASTRE_MAP_1(F, a) F(a)
#define CADASTRE_MAP_2(F, a, b) F(a), F(b)
#define CADASTRE_MAP_3(F, a, b, c) F(a), F(b), F(c)
#define CADASTRE_MAP_4(F, a, b, c, d) F(a), F(b), F(c), F(d)
#define CADASTRE_MAP_5(F, a, b, c, d, e) F(a), F(b), F(c), F(d), F(e)
#define CADASTRE_MAP_6(F, a, b, c, d, e, f) F(a), F(b), F(c), F(d), F(e), F(f)
#define CADASTRE_MAP(F, ...) CADASTRE_CAT(CADASTRE_MAP_, CADASTRE_NARGS(__VA_ARGS__))(F, __VA_ARGS__)
#define CADASTRE_UNPAREN(...) __VA_ARGS__

// The C++ name of a member of each kind.
#define CADASTRE_FN_Func(Name) Name
#define CADASTRE_FN_PropGet(Name) get_##Name
#define CADASTRE_FN_PropPut(Name) put_##Name

// The C++ type of a parameter: outs are pointers to their value.
#define CADASTRE_CTYPE_FIN(T) T
#define CADASTRE_CTYPE_FINREF(T) T*
#define CADASTRE_CTYPE_FOUT(T) T*
#define CADASTRE_CTYPE_FRETVAL(T) T*

// The short forms, passed on to the consumer's general form M.
#define CADASTRE_FORM_GET(M, I, Name, Dispid, T) \
  M(I, PropGet, Name, Dispid, u"property " #Name, (FRETVAL, T, pVal))
#define CADASTRE_FORM_GETP(M, I, Name, Dispid, T, P, Help) \
  M(I, PropGet, Name, Dispid, Help, (FRETVAL, T, P))
#define CADASTRE_FORM_PUT(M, I, Name, Dispid, T) \
  M(I, PropPut, Name, Dispid, u"property " #Name, (FIN, T, ))
#define CADASTRE_FORM_MEMBER(M, I, ...) M(I, __VA_ARGS__)

// Declaring: one pure virtual function per member.
#define CADASTRE_DECL_PARAM_(F, T, n) CADASTRE_CTYPE_##F(T) n
#define CADASTRE_DECL_PARAM(p) CADASTRE_DECL_PARAM_ p
#define CADASTRE_DECLARE_MEMBER(I, Kind, Name, Dispid, Help, ...) \
  virtual HRESULT CADASTRE_FN_##Kind(Name)(CADASTRE_MAP(CADASTRE_DECL_PARAM, __VA_ARGS__)) = 0;
#define CADASTRE_DECLARE(I, Form, ...) CADASTRE_FORM_##Form(CADASTRE_DECLARE_MEMBER, I, __VA_ARGS__)

#define CADASTRE_FORWARD_(Name, Base, iid, nonextensible, lumetra) struct Name;
CADASTRE_INTERFACES(CADASTRE_FORWARD_)
#undef CADASTRE_FORWARD_

#define CADASTRE_DEFINE_INTERFACE_(Name, BaseItf, iid, nonextensible, lumetra) \
  struct Name : BaseItf {                                                      \
    CADASTRE_MEMBERS_##Name(CADASTRE_DECLARE, Name)                            \
                                                                               \
   protected:                                                                  \
    ~Name() = default;                                                         \
  };                                                                           \
  DECLARE_INTERFACE_IID(Name, iid);                                            \
  template <>                                                                  \
  struct CadastreInterfaceTraits<Name> {                                       \
    using Base = BaseItf;                                                      \
    static constexpr const char16_t* kName = u"" #Name;                        \
    static constexpr bool kNonExtensible = nonextensible;                      \
    static constexpr bool kLumetraHelp = lumetra;                              \
  };
CADASTRE_INTERFACES(CADASTRE_DEFINE_INTERFACE_)
#undef CADASTRE_DEFINE_INTERFACE_
