#include "modelserver/cadastre/cadastre_typelib.h"

#include <iterator>
#include <new>
#include <span>
#include <type_traits>

#include "platform/com/guid.h"

namespace norrik {
namespace {

// The automation type of each value type the library uses, and the name the IDL text gives it
// when the type is one of the library's own.
template <class T>
struct AutomationType;
template <>
struct AutomationType<LONG> {
  static constexpr VARTYPE kVt = VT_I4;
  static constexpr const char16_t* kName = nullptr;
};
// The library has no 2-byte integers, so every SHORT of its interfaces is a VARIANT_BOOL.
template <>
struct AutomationType<VARIANT_BOOL> {
  static constexpr VARTYPE kVt = VT_BOOL;
  static constexpr const char16_t* kName = nullptr;
};
template <>
struct AutomationType<BSTR> {
  static constexpr VARTYPE kVt = VT_BSTR;
  static constexpr const char16_t* kName = nullptr;
};
template <>
struct AutomationType<VARIANT> {
  static constexpr VARTYPE kVt = VT_VARIANT;
  static constexpr const char16_t* kName = nullptr;
};
// Arrays in the library are byte arrays (EEPROM images).
template <>
struct AutomationType<SAFEARRAY*> {
  static constexpr VARTYPE kVt = VT_ARRAY | VT_UI1;
  static constexpr const char16_t* kName = nullptr;
};
template <>
struct AutomationType<IUnknown*> {
  static constexpr VARTYPE kVt = VT_UNKNOWN;
  static constexpr const char16_t* kName = nullptr;
};
template <class I>
  requires requires { CadastreInterfaceTraits<I>::kName; }
struct AutomationType<I*> {
  static constexpr VARTYPE kVt = VT_DISPATCH;
  static constexpr const char16_t* kName = CadastreInterfaceTraits<I>::kName;
};
#define CADASTRE_ENUM_TYPE_(E)                                  \
  template <>                                                   \
  struct AutomationType<E> {                                    \
    static constexpr VARTYPE kVt = VT_I4;                       \
    static constexpr const char16_t* kName = u"" #E;            \
  };
CADASTRE_ENUMERATIONS(CADASTRE_ENUM_TYPE_)
#undef CADASTRE_ENUM_TYPE_

// ---- Parameter and member tables, from the member lists of model_interfaces.h ------------------

#define CADASTRE_FLAGS_FIN PARAMFLAG_FIN
#define CADASTRE_FLAGS_FINREF PARAMFLAG_FIN
#define CADASTRE_FLAGS_FOUT PARAMFLAG_FOUT
#define CADASTRE_FLAGS_FRETVAL (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)

// An in value passed by reference carries VT_BYREF; every other parameter its value's type.
#define CADASTRE_VT_FIN(T) AutomationType<T>::kVt
#define CADASTRE_VT_FINREF(T) static_cast<VARTYPE>(VT_BYREF | AutomationType<T>::kVt)
#define CADASTRE_VT_FOUT(T) AutomationType<T>::kVt
#define CADASTRE_VT_FRETVAL(T) AutomationType<T>::kVt

#define CADASTRE_PARAM_DESC_(F, T, n) \
  ParamDesc{u"" #n, CADASTRE_VT_##F(T), CADASTRE_FLAGS_##F, AutomationType<T>::kName}
#define CADASTRE_PARAM_DESC(p) CADASTRE_PARAM_DESC_ p
#define CADASTRE_PARAMS_MEMBER(I, Kind, Name, Dispid, Help, ...) \
  constexpr ParamDesc CADASTRE_FN_##Kind(Name)[] = {CADASTRE_MAP(CADASTRE_PARAM_DESC, __VA_ARGS__)};
#define CADASTRE_PARAMS(I, Form, ...) CADASTRE_FORM_##Form(CADASTRE_PARAMS_MEMBER, I, __VA_ARGS__)

// The parameter table is checked against the C++ signature when the member is made.
#define CADASTRE_MEMBER_DESC_MEMBER(I, Kind, Name, Dispid, Help, ...)                          \
  MakeMember<&I::CADASTRE_FN_##Kind(Name), params_##I::CADASTRE_FN_##Kind(Name)>(             \
      u"" #Name, Dispid, InvokeKind::Kind, Help),
#define CADASTRE_MEMBER_DESC(I, Form, ...) \
  CADASTRE_FORM_##Form(CADASTRE_MEMBER_DESC_MEMBER, I, __VA_ARGS__)

// Each member table ends with an empty entry that is not counted, so that an interface without
// own members (IEROfflineApp) still has a table.
#define CADASTRE_MEMBER_TABLE_(Name, Base, iid, nonextensible, lumetra)                 \
  namespace params_##Name {                                                             \
  CADASTRE_MEMBERS_##Name(CADASTRE_PARAMS, Name)                                        \
  }                                                                                     \
  constexpr MemberDesc kMembers_##Name[] = {                                            \
      CADASTRE_MEMBERS_##Name(CADASTRE_MEMBER_DESC, Name) MemberDesc{}};
CADASTRE_INTERFACES(CADASTRE_MEMBER_TABLE_)
#undef CADASTRE_MEMBER_TABLE_

template <class Base>
constexpr const InterfaceDesc* BaseDesc() {
  if constexpr (std::is_same_v<Base, IDispatch>)
    return nullptr;
  else
    return &CadastreDesc<Base>::value;
}

}  // namespace

#define CADASTRE_DEFINE_DESC_(Name, BaseItf, iid, nonextensible, lumetra)                       \
  static_assert(std::is_same_v<CadastreInterfaceTraits<Name>::Base, BaseItf>);                 \
  template <>                                                                                 \
  constinit const InterfaceDesc CadastreDesc<Name>::value = {                                 \
      u"" #Name,                                                                              \
      IID_##Name,                                                                             \
      BaseDesc<BaseItf>(),                                                                    \
      kMembers_##Name,                                                                        \
      static_cast<UINT>(std::size(kMembers_##Name) - 1),                                      \
      (lumetra) ? u"Lumetra " #Name " Interface" : u"" #Name " Interface",                    \
      static_cast<WORD>(kIfDual | kIfOleAutomation | ((nonextensible) ? kIfNonExtensible : 0))};
CADASTRE_INTERFACES(CADASTRE_DEFINE_DESC_)
#undef CADASTRE_DEFINE_DESC_

namespace {

// No two members of one derivation chain share a DISPID and a kind: a late-bound call could not
// tell them apart. (constexpr, checked by static_assert: clang 14 refuses the chain's local
// array across nested consteval calls.)
template <class I>
constexpr std::span<const MemberDesc> kOwnMembers{};
#define CADASTRE_OWN_MEMBERS_(Name, Base, iid, nonextensible, lumetra) \
  template <>                                                         \
  constexpr std::span<const MemberDesc> kOwnMembers<Name>{kMembers_##Name, std::size(kMembers_##Name) - 1};
CADASTRE_INTERFACES(CADASTRE_OWN_MEMBERS_)
#undef CADASTRE_OWN_MEMBERS_

template <class I>
constexpr std::size_t CollectChain(std::span<const MemberDesc>* chain) {
  chain[0] = kOwnMembers<I>;
  using Base = typename CadastreInterfaceTraits<I>::Base;
  if constexpr (std::is_same_v<Base, IDispatch>)
    return 1;
  else
    return 1 + CollectChain<Base>(chain + 1);
}
template <class I>
constexpr bool DispidsAreDistinctAlongChain() {
  std::span<const MemberDesc> chain[8];
  std::size_t n = CollectChain<I>(chain);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t i = 0; i < chain[a].size(); ++i)
      for (std::size_t b = a; b < n; ++b)
        for (std::size_t j = (b == a ? i + 1 : 0); j < chain[b].size(); ++j)
          if (chain[a][i].dispid == chain[b][j].dispid && chain[a][i].kind == chain[b][j].kind)
            return false;
  return true;
}
#define CADASTRE_CHECK_DISPIDS_(Name, Base, iid, nonextensible, lumetra) \
  static_assert(DispidsAreDistinctAlongChain<Name>(), #Name " repeats a DISPID of its chain");
CADASTRE_INTERFACES(CADASTRE_CHECK_DISPIDS_)
#undef CADASTRE_CHECK_DISPIDS_

// ---- The library ----------------------------------------------------------------------------------

#define CADASTRE_ENUM_CONSTANT_DESC_(name, value) EnumConstDesc{u"" #name, name},
#define CADASTRE_ENUM_DESC_(E)                                                             \
  constexpr EnumConstDesc kConstants_##E[] = {CADASTRE_CONSTANTS_##E(CADASTRE_ENUM_CONSTANT_DESC_)}; \
  constexpr EnumDesc kEnum_##E = {u"" #E, nullptr, nullptr, kConstants_##E,               \
                                  static_cast<UINT>(std::size(kConstants_##E))};
CADASTRE_ENUMERATIONS(CADASTRE_ENUM_DESC_)
#undef CADASTRE_ENUM_DESC_

#define CADASTRE_DESC_OF_(I) &CadastreDesc<I>::value
#define CADASTRE_COCLASS_DESC_(Name, clsid, creatable, lumetra, interfaces)                     \
  constexpr const InterfaceDesc* kCoClassInterfaces_##Name[] = {                               \
      CADASTRE_MAP(CADASTRE_DESC_OF_, CADASTRE_UNPAREN interfaces)};                           \
  constexpr CoClassDesc kCoClass_##Name = {                                                    \
      u"" #Name,                                                                               \
      CLSID_##Name,                                                                            \
      (lumetra) ? u"Lumetra " #Name " Class" : u"" #Name " Class",                             \
      kCoClassInterfaces_##Name,                                                               \
      static_cast<UINT>(std::size(kCoClassInterfaces_##Name)),                                 \
      !(creatable)};
CADASTRE_COCLASSES(CADASTRE_COCLASS_DESC_)
#undef CADASTRE_COCLASS_DESC_

#define CADASTRE_INTERFACE_ENTRY_(Name, Base, iid, nonextensible, lumetra) &CadastreDesc<Name>::value,
constexpr const InterfaceDesc* kInterfaces[] = {CADASTRE_INTERFACES(CADASTRE_INTERFACE_ENTRY_)};
#undef CADASTRE_INTERFACE_ENTRY_

#define CADASTRE_ENUM_ENTRY_(E) &kEnum_##E,
constexpr const EnumDesc* kEnums[] = {CADASTRE_ENUMERATIONS(CADASTRE_ENUM_ENTRY_)};
#undef CADASTRE_ENUM_ENTRY_

#define CADASTRE_COCLASS_ENTRY_(Name, clsid, creatable, lumetra, interfaces) &kCoClass_##Name,
constexpr const CoClassDesc* kCoClasses[] = {CADASTRE_COCLASSES(CADASTRE_COCLASS_ENTRY_)};
#undef CADASTRE_COCLASS_ENTRY_

constexpr TypeLibDesc kCadastreLib = {
    u"CadastreLib",
    LIBID_CadastreLib,
    kCadastreLibMajor,
    kCadastreLibMinor,
    LOCALE_NEUTRAL,
    u"Lumetra Cadastre 1.5 Type Library",
    kInterfaces,
    static_cast<UINT>(std::size(kInterfaces)),
    kEnums,
    static_cast<UINT>(std::size(kEnums)),
    kCoClasses,
    static_cast<UINT>(std::size(kCoClasses)),
};

// The CadastreModule entry of the library: constants for clients, in declaration order.
struct CadastreModuleConstant {
  const char* name;
  LONG value;
};
#define CADASTRE_MODULE_CONSTANT_DESC_(name, value) CadastreModuleConstant{#name, name},
constexpr CadastreModuleConstant kModuleConstants[] = {
    CADASTRE_MODULE_CONSTANTS(CADASTRE_MODULE_CONSTANT_DESC_)};
#undef CADASTRE_MODULE_CONSTANT_DESC_

// The module block of the IDL text, in the layout of the library's other entries.
std::string ModuleIdl() {
  std::string text;
  text += "    [\n      uuid(";
  std::string uuid = FormatGuidUtf8(GUID_CadastreModule);
  text += uuid.substr(1, uuid.size() - 2);
  text += "),\n      helpstring(\"Lumetra Cadastre Module\")\n    ]\n    module CadastreModule {\n";
  for (const CadastreModuleConstant& c : kModuleConstants)
    text += "        const long " + std::string(c.name) + " = " + std::to_string(c.value) + ";\n";
  text += "    };\n\n";
  return text;
}

// Adds to the description's text what the description has no place for: the module, which
// stands between the coclasses ModuleSpecs and Instrument, and the hidden attribute, which every
// class of the library that is not creatable has.
void CompleteIdl(std::string& text) {
  const std::string noncreatable = "      noncreatable\n";
  for (std::size_t at = text.find(noncreatable); at != std::string::npos;
       at = text.find(noncreatable, at + noncreatable.size() + 1))
    text.replace(at, noncreatable.size(), "      hidden,\n" + noncreatable);

  std::size_t at = std::string::npos;
  std::size_t last = text.find("coclass ModuleSpecs {");
  if (last != std::string::npos) {
    at = text.find("};\n\n", last);
    if (at != std::string::npos) at += 4;
  }
  if (at == std::string::npos) at = text.rfind("};");  // the library's end
  if (at == std::string::npos) at = text.size();
  text.insert(at, ModuleIdl());
}

}  // namespace

const TypeLibDesc& CadastreTypeLib() { return kCadastreLib; }

HRESULT RegisterCadastreTypeLib(const char16_t* modulePath) {
  if (!modulePath) return E_INVALIDARG;
  return RegisterTypeLib(kCadastreLib, modulePath);
}

HRESULT UnregisterCadastreTypeLib() { return UnRegisterTypeLib(kCadastreLib); }

std::string WriteCadastreIdl() {
  try {
    std::string text(WriteIdl(kCadastreLib, nullptr, 0), '\0');
    // The text is written with its NUL, which lands on the string's own terminator.
    WriteIdl(kCadastreLib, text.data(), text.size() + 1);
    CompleteIdl(text);
    return text;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace norrik
