// Late-bound calls reach what early-bound calls reach: for every interface and member, the name
// gives the published DISPID, and Invoke with that DISPID runs the member in its vtable slot with
// the arguments and result of the declared types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <vector>

#include "modelserver/cadastre/tests/expected_interfaces.h"
#include "modelserver/cadastre/tests/recording_objects.h"
#include "modelserver/cadastre/tests/registered_typelib.h"
#include "platform/com/guid.h"

namespace {

using expected::Kind;

// Walks the expected interface table and drives a recording object for each row through IDispatch
// alone. For a member it compares the type information, resolves the name, then invokes the DISPID
// with sample arguments; the object notes the slot and arguments it saw and answers with values
// computed from the slot. Expected slots come from this constant plus the member's index in the
// chain, so table order and vtable order are tested against each other. Further tests pin DISPID
// gaps, name lookup order and the by-reference out argument with literal values instead of the
// table.
constexpr std::size_t kFirstOwnSlot = 7;  // after IUnknown's three and IDispatch's four

// Gives GUID_NULL for an unknown name or an IID that does not parse. Make has no object for that,
// so the mistake shows up as a null dispatch in the caller's assertion.
IID IidOf(const std::string& name) {
  const expected::Interface* itf = expected::Find(name);
  return itf ? norrik::ParseGuid(itf->iid).value_or(GUID_NULL) : GUID_NULL;
}

// Widens one char at a time, which is correct for ASCII only; the names and sample texts here are
// ASCII.
std::u16string Wide(const std::string& s) { return {s.begin(), s.end()}; }

// Passing both end iterators makes strings of different length unequal, so a name never matches a
// longer one that starts with it.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

HRESULT IdOfName(IDispatch* d, const std::string& name, DISPID* id) {
  std::u16string wide = Wide(name);
  // GetIDsOfNames takes non-const strings, so the text needs a local, writable buffer that lives
  // through the call.
  LPOLESTR names[] = {wide.data()};
  return d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

// Three bytes with lower bound 0, recorded as "UI1:01 4A FF". The caller owns the array and must
// destroy it.
SAFEARRAY* SampleBytes() {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 3);
  BYTE* data = nullptr;
  SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
  data[0] = 0x01;
  data[1] = 0x4A;
  data[2] = 0xFF;
  // Ends the lock taken by SafeArrayAccessData; SafeArrayDestroy refuses an array that is still
  // locked.
  SafeArrayUnaccessData(psa);
  return psa;
}

// The arguments of one late-bound call, in call order, with what the member should note of them.
struct Arguments {
  std::vector<VARIANT> values;
  // A deque keeps its elements in place on push_back, so the addresses stored in pparray stay
  // valid when a second array is added. A vector could move them.
  std::deque<SAFEARRAY*> arrays;  // what by-reference arguments point at
  std::string noted;

  // Builds the values and the text the recorder should produce side by side, so both must use the
  // same format. For I4, bytes and BOOL the text is "I4:1000 UI1:01 4A FF BOOL:-1".
  explicit Arguments(const std::vector<VARTYPE>& types) {
    for (std::size_t k = 0; k < types.size(); ++k) {
      VARIANT v;
      VariantInit(&v);
      v.vt = types[k];
      std::string note;
      switch (types[k]) {
        case VT_I4:
          // The value depends on the position, so two swapped long arguments would give a
          // different record.
          v.lVal = static_cast<LONG>(1000 + k);
          note = "I4:" + std::to_string(v.lVal);
          break;
        case VT_BOOL:
          v.boolVal = VARIANT_TRUE;
          note = "BOOL:-1";
          break;
        case VT_BSTR:
          v.bstrVal = SysAllocString(Wide("in" + std::to_string(k)).c_str());
          note = "BSTR:in" + std::to_string(k);
          break;
        case expected::kBytes:  // passed by reference, as a client passes an EEPROM image
          arrays.push_back(SampleBytes());
          v.vt = VT_BYREF | expected::kBytes;
          v.pparray = &arrays.back();
          note = "UI1:01 4A FF";
          break;
        // Reports the missing sample without stopping; the variant is still added, so positions
        // and argument count stay right.
        default:
          ADD_FAILURE() << "no sample for type " << types[k];
      }
      values.push_back(v);
      noted += (noted.empty() ? "" : " ") + note;
    }
  }
  // VariantClear frees the strings but leaves by-reference data alone, so the arrays have to be
  // destroyed separately.
  ~Arguments() {
    for (VARIANT& v : values) VariantClear(&v);
    for (SAFEARRAY* a : arrays) SafeArrayDestroy(a);
  }
  // A copy would hold the same strings and arrays, and both destructors would free them.
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  // DISPPARAMS wants the last argument first.
  std::vector<VARIANT> Reversed() const { return {values.rbegin(), values.rend()}; }
};

// "name / help string" of a member (or of the interface, for MEMBERID_NIL) from type information.
std::string Documentation(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  BSTR help = nullptr;
  if (FAILED(info->GetDocumentation(id, &name, &help, nullptr, nullptr))) return "<none>";
  // Narrow turns a null string into an empty one, so a member without help gives "Count / ".
  std::string text = recording::Narrow(name) + " / " + recording::Narrow(help);
  SysFreeString(name);
  SysFreeString(help);
  return text;
}

WORD FlagsOf(Kind kind) {
  switch (kind) {
    case Kind::Get:
      return DISPATCH_PROPERTYGET;
    case Kind::Put:
      return DISPATCH_PROPERTYPUT;
    case Kind::Method:
      break;
  }
  return DISPATCH_METHOD;
}

std::u16string SlotText(std::size_t slot) { return Wide("slot" + std::to_string(slot)); }

// Checks the value a member gave back through `result` (or `out`, when it is not the retval).
void ExpectSampleValue(const expected::Member& m, std::size_t slot, VARIANT& result,
                       IDispatch* out) {
  // The object arrives in `out`, so the result must stay empty and the switch on the value type
  // does not apply.
  if (!m.outIsRetval) {
    EXPECT_EQ(result.vt, VT_EMPTY) << "the call itself gives no value";
    ASSERT_NE(out, nullptr);
    IDispatch* module = nullptr;
    // Success adds a reference, released on the next line; the reference held by `out` itself
    // remains the caller's to release.
    EXPECT_EQ(out->QueryInterface(IidOf(m.valueItf), reinterpret_cast<void**>(&module)), S_OK);
    if (module) module->Release();
    return;
  }
  switch (m.value) {
    case VT_EMPTY:
      EXPECT_EQ(result.vt, VT_EMPTY);
      break;
    case VT_I4:
      // The type is asserted before the union is read, here and in the cases below. Slot 7 should
      // answer 107.
      ASSERT_EQ(result.vt, VT_I4);
      EXPECT_EQ(result.lVal, static_cast<LONG>(100 + slot));
      break;
    case VT_BOOL:
      ASSERT_EQ(result.vt, VT_BOOL);
      EXPECT_EQ(result.boolVal, VARIANT_TRUE);
      break;
    case VT_BSTR:
    case VT_VARIANT:  // the variant the member filled: a text
      ASSERT_EQ(result.vt, VT_BSTR);
      EXPECT_EQ(std::u16string(result.bstrVal), SlotText(slot));
      break;
    case VT_UNKNOWN:
      ASSERT_EQ(result.vt, VT_UNKNOWN);
      EXPECT_NE(result.punkVal, nullptr);
      break;
    case VT_DISPATCH: {
      ASSERT_EQ(result.vt, VT_DISPATCH);
      ASSERT_NE(result.pdispVal, nullptr);
      IDispatch* item = nullptr;
      EXPECT_EQ(result.pdispVal->QueryInterface(IidOf(m.valueItf), reinterpret_cast<void**>(&item)),
                S_OK)
          << "the object is not a " << m.valueItf;
      if (item) item->Release();
      break;
    }
    default:
      ADD_FAILURE() << "unexpected value type " << m.value;
  }
}

// Calls member `m` late-bound by DISPID and checks what the implementation saw and gave.
void InvokeAndCheck(const recording::Made& obj, const expected::Member& m, std::size_t slot) {
  Arguments args(m.ins);
  // These are shallow copies: `args` still owns the strings and arrays, so it must outlive the
  // call and the copies must not be cleared.
  std::vector<VARIANT> rgvarg = args.Reversed();
  IDispatch* out = nullptr;
  if (!m.outIsRetval) {
    VARIANT byref;
    VariantInit(&byref);
    byref.vt = VT_BYREF | VT_DISPATCH;
    byref.ppdispVal = &out;
    // The out argument is last in the declaration and so goes to the front. For
    // InstalledModuleFromID2 the order becomes out, BOOL, bytes, I4.
    rgvarg.insert(rgvarg.begin(), byref);
  }
  // Automation requires a property put to name its new value with this DISPID; without it the call
  // is rejected.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
  if (m.kind == Kind::Put) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  // Clears what an earlier call left, so an Invoke that reaches no member cannot pass on an old
  // slot. Declared members start at 7.
  obj.record->slot = 0;
  ASSERT_EQ(obj.dispatch->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, FlagsOf(m.kind), &params,
                                 &result, &excep, &argErr),
            S_OK);
  EXPECT_EQ(obj.record->slot, slot) << "reached the wrong vtable slot";
  EXPECT_EQ(obj.record->ins, args.noted);
  // Runs while the result and `out` are still alive. A failed assertion inside it returns only
  // from that helper, so the releases below still happen.
  ExpectSampleValue(m, slot, result, out);
  VariantClear(&result);
  if (out) out->Release();
}

using LateBinding = RegisteredTypeLib;

TEST_F(LateBinding, EveryMemberOfEveryInterfaceIsReachedByNameThroughItsDispidAndVtableSlot) {
  for (const expected::Interface& itf : expected::Interfaces()) {
    SCOPED_TRACE(itf.name);
    recording::Made obj = recording::Make(IidOf(itf.name));
    ASSERT_NE(obj.dispatch, nullptr) << "no interface of the library has the IID " << itf.iid;
    ITypeInfo* info = nullptr;
    ASSERT_EQ(obj.dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    GUID iid{};
    EXPECT_EQ(info->GetGuid(&iid), S_OK);
    // Shows that the type information describes this very interface and not one of its bases.
    EXPECT_EQ(iid, IidOf(itf.name));
    EXPECT_EQ(Documentation(info, MEMBERID_NIL),
              itf.name + " / " + (itf.lumetraHelp ? "Lumetra " : "") + itf.name + " Interface");
    const std::vector<expected::Member> chain = expected::Chain(itf);
    for (std::size_t p = 0; p < chain.size(); ++p) {
      const expected::Member& m = chain[p];
      SCOPED_TRACE(m.name);
      EXPECT_EQ(Documentation(info, m.dispid), m.name + " / " + expected::Help(m));
      // A name resolves to the first member of that name, base interfaces first.
      auto first = std::find_if(chain.begin(), chain.end(), [&](const expected::Member& c) {
        return SameNameIgnoringCase(c.name, m.name);
      });
      DISPID id = DISPID_UNKNOWN;
      EXPECT_EQ(IdOfName(obj.dispatch, m.name, &id), S_OK);
      // Compares with the first match, not with `m`: for the LongName setter of
      // IERInstalledModule3 the name gives 3, although its own DISPID is 12.
      EXPECT_EQ(id, first->dispid);
      // Invokes the member's own DISPID, so a setter hidden behind a getter's name is still
      // reached. That LongName setter has index 11 and so slot 18.
      InvokeAndCheck(obj, m, kFirstOwnSlot + p);
    }
    // Every other DISPID names nothing on this interface.
    for (DISPID d = -5; d <= 30; ++d) {
      bool named = std::any_of(chain.begin(), chain.end(),
                               [&](const expected::Member& c) { return c.dispid == d; });
      if (named) continue;
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(obj.dispatch->Invoke(d, IID_NULL, LOCALE_USER_DEFAULT,
                                     DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                                     nullptr, nullptr),
                DISP_E_MEMBERNOTFOUND)
          << "DISPID " << d;
      VariantClear(&result);
    }
    info->Release();
    obj.dispatch->Release();
  }
}

TEST_F(LateBinding, DispidGapsOfTheProductChainAndTheInstrumentNameNothing) {
  struct Gap {
    IID iid;
    DISPID dispid;
  };
  // The gaps are written out by hand, so they stay tested even if someone adds a member with one
  // of these DISPIDs to the table.
  for (const Gap& gap : {Gap{IID_IERInstalledProduct3, 16}, Gap{IID_IERInstalledProduct3, 17},
                         Gap{IID_IERInstalledProduct3, 18}, Gap{IID_IERInstalledProduct3, 19},
                         Gap{IID_IERInstrument, 12}}) {
    SCOPED_TRACE(gap.dispid);
    recording::Made obj = recording::Make(gap.iid);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(obj.dispatch->Invoke(gap.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                   &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    obj.dispatch->Release();
  }
}

TEST_F(LateBinding, NamesResolveToTheFirstMatchWithBaseInterfacesFirst) {
  recording::Made module = recording::Make(IID_IERInstalledModule3);
  DISPID id = DISPID_UNKNOWN;
  // The version 1 getter, not the setter that version 3 adds at 12, and in any case.
  EXPECT_EQ(IdOfName(module.dispatch, "LongName", &id), S_OK);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(IdOfName(module.dispatch, "shortname", &id), S_OK);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(IdOfName(module.dispatch, "NoSuchMember", &id), DISP_E_UNKNOWNNAME);
  // `id` held 4 from the lookup before, so this shows that a failed lookup overwrites it.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  module.dispatch->Release();

  // On IEROnlineApp2, 12 is IEROnlineApp's ComponentCollection and 9 IERBasicApp's Identifier.
  recording::Made app = recording::Make(IID_IEROnlineApp2);
  EXPECT_EQ(IdOfName(app.dispatch, "ComponentCollection", &id), S_OK);
  EXPECT_EQ(id, 12);
  EXPECT_EQ(IdOfName(app.dispatch, "Identifier", &id), S_OK);
  EXPECT_EQ(id, 9);
  app.dispatch->Release();
}

TEST_F(LateBinding, InstalledModuleFromID2OfTheQueryGivesItsModuleThroughTheFourthArgument) {
  recording::Made query = recording::Make(IID_IERInstalledProductQuery3);
  // As a client passes them: the byte array by reference, the module slot by reference.
  SAFEARRAY* bytes = SampleBytes();
  IDispatch* module = nullptr;
  VARIANT args[4];
  for (VARIANT& v : args) VariantInit(&v);
  args[0].vt = VT_BYREF | VT_DISPATCH;  // the last argument first
  args[0].ppdispVal = &module;
  args[1].vt = VT_BOOL;
  args[1].boolVal = VARIANT_FALSE;
  args[2].vt = VT_BYREF | VT_ARRAY | VT_UI1;
  args[2].pparray = &bytes;
  args[3].vt = VT_I4;
  // 0x4A is 74 in decimal, which is how the recorder writes it below.
  args[3].lVal = 0x4A;
  DISPPARAMS params{args, nullptr, 4, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(query.dispatch->Invoke(12, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                   &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // The in arguments appear in declaration order although they were passed reversed, and the out
  // argument is not recorded.
  EXPECT_EQ(query.record->ins, "I4:74 UI1:01 4A FF BOOL:0");
  ASSERT_NE(module, nullptr);
  IERInstalledModule* typed = nullptr;
  EXPECT_EQ(module->QueryInterface(&typed), S_OK);
  if (typed) typed->Release();
  // The reference placed in `module` belongs to the caller. The argument variants hold only plain
  // values and pointers to locals, so they need no clearing.
  module->Release();
  SafeArrayDestroy(bytes);
  query.dispatch->Release();
}

}  // namespace
