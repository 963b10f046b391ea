// The type library CadastreLib 1.5: the dispatch description of every model interface, the
// library as a whole, its registration and the IDispatch a model class takes from it.
//
// A model class gets its IDispatch with no code of its own:
//
//   class CInstalledModule : public CComObjectRootEx<CComMultiThreadModel>,
//                            public CadastreDispatchImpl<IERInstalledModule3>,
//                            public CadastreDispatchImpl<IERInstalledModulePhysicalModel>, ...
//
// Dispatch calls (GetTypeInfo, GetIDsOfNames, Invoke) need the library registered: until it is,
// each fails with TYPE_E_LIBNOTREGISTERED and the next one looks again. Calls through the
// vtable never depend on it.
#pragma once

#include <cstddef>
#include <string>

#include "modelserver/cadastre/model_interfaces.h"
#include "platform/com/atlcom.h"
#include "platform/com/typeinfo.h"

namespace norrik {

// The description of interface I: its own members in vtable order (DISPIDs, kinds, parameters,
// help strings) and its base. Defined for every interface of the library; constant-initialised,
// so it may be used from any static initialiser.
template <class I>
struct CadastreDesc {
  static const InterfaceDesc value;
};
#define CADASTRE_DECLARE_DESC_(Name, Base, iid, nonextensible, lumetra) \
  template <>                                                           \
  const InterfaceDesc CadastreDesc<Name>::value;
CADASTRE_INTERFACES(CADASTRE_DECLARE_DESC_)
#undef CADASTRE_DECLARE_DESC_

// The whole library: its 37 interfaces in library order, the three enumerations and the
// coclasses. Constant-initialised; valid for the life of the process.
const TypeLibDesc& CadastreTypeLib();

// Registers the library under HKCR\TypeLib\{LIBID}\1.5 with `modulePath` (the running server's
// full path) as its file, and every interface under HKCR\Interface, all in one registry write.
// Returns S_OK, or RegisterTypeLib's failure. A null path gives E_INVALIDARG.
HRESULT RegisterCadastreTypeLib(const char16_t* modulePath);
// Removes what RegisterCadastreTypeLib wrote: S_OK, or UnRegisterTypeLib's failure
// (TYPE_E_REGISTRYACCESS when the library was not registered).
HRESULT UnregisterCadastreTypeLib();

// The IDL text of the library, for people to read the published contract: WriteIdl's text of
// CadastreTypeLib() completed with what a TypeLibDesc has no place for (the CadastreModule
// constants, the hidden attribute of the classes that cannot be created). Empty only when memory
// runs out.
std::string WriteCadastreIdl();

}  // namespace norrik

// The IDispatch of interface I, answered from CadastreLib. The registered library is asked for as
// version 1.0, so any registered 1.x serves (1.5 is what the server registers).
template <class I>
using CadastreDispatchImpl =
    IDispatchImpl<I, &norrik::CadastreDesc<I>::value, &LIBID_CadastreLib, 1, 0>;
