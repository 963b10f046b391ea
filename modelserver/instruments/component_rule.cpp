/*
 * Decides whether a module has the components an item asks for by comparing names pairwise. The
 * two counts are compared first, then the module's names are read afresh for each item name. A
 * failing read leaves by exception, so it can't be mistaken for a refusal.
 */
#include "modelserver/instruments/component_rule.h"

#include "modelserver/frame/checks.h"
#include "modelserver/roots/model_texts.h"

namespace norrik::model {

namespace {

// The name of component `nIndex` (counted from 0) of `pColl`, as a fresh text.
CComBSTR ComponentName(IERComponentCollection* pColl, LONG nIndex, const char* pszItemText,
                       const char* pszNotNullText, const char* pszNameText, const char* pszFile, int nLine) {
  CComPtr<IERComponent> pComp;
  // Callers count from 0 but get_Item counts from 1, so index 0 asks for item 1.
  LumetraError::CheckResult(pColl->get_Item(nIndex + 1, &pComp), pszItemText, pszFile, nLine);
  if (!pComp) LumetraError::RaiseComError(E_POINTER, pszNotNullText, pszFile, nLine);
  CComBSTR bstrName;
  LumetraError::CheckResult(pComp->get_Name(&bstrName), pszNameText, pszFile, nLine);
  return bstrName;
}

}  // namespace

bool IsAdmittedByComponents(IERComponentCollection* pItemCompColl, IERComponentCollection* pModuleCompColl,
                            LONG nbModuleComp, const ComponentRuleTexts& texts, const char* pszFile,
                            int nLine) {
  LONG nbItemComp = 0;
  LumetraError::CheckResult(pItemCompColl->get_Count(&nbItemComp), texts.pszItemCount, pszFile, nLine);
  if (nbItemComp > nbModuleComp) return false;
  for (LONG nCompIndex = 0; nCompIndex < nbItemComp; ++nCompIndex) {
    const CComBSTR bstrTemp = ComponentName(pItemCompColl, nCompIndex, texts.pszItemComponent,
                                            texts.pszItemNotNull, texts.pszItemName, pszFile, nLine);
    bool bFound = false;
    // The first match ends the search. With item names FC, FC and module names FC, SC, the counts
    // 2 and 2 pass and both searches stop at nModIndex 0, so the item is admitted.
    for (LONG nModIndex = 0; nModIndex < nbModuleComp && !bFound; ++nModIndex) {
      const CComBSTR bstrModTemp = ComponentName(pModuleCompColl, nModIndex, texts.pszModuleComponent,
                                                 texts.pszModuleNotNull, texts.pszModuleName, pszFile, nLine);
      bFound = TextOf(bstrTemp) == TextOf(bstrModTemp);
    }
    if (!bFound) return false;
  }
  return true;
}

}  // namespace norrik::model
