// The component rule that ties modules to what they can serve: an item (an instrument, an online
// application) is admitted for a module when it lists no more components than the module and
// every one of its component names occurs among the module's. Names compare exactly (same
// length, same code units, case counting); a name the item lists twice needs the module to have
// two components, but not that name twice.
//
// Both sides are read through IERComponentCollection and IERComponent only, so any collection
// may stand on either side. Nothing is kept between calls and no lock is taken: the caller
// passes collections that do not change while it runs (the loaded model's).
#pragma once

#include "modelserver/cadastre/cadastre_typelib.h"

namespace norrik::model {

// The texts that a caller's checks write into their exception logs, so that each caller's
// failures read as its own code ("pInstCompColl->get_Item( (nCompIndex + 1), &pInstComp )").
struct ComponentRuleTexts {
  const char* pszItemCount;         // "pInstCompColl->get_Count( &nbInstComp )"
  const char* pszItemComponent;     // "pInstCompColl->get_Item( (nCompIndex + 1), &pInstComp )"
  const char* pszItemNotNull;       // "pInstComp != NULL"
  const char* pszItemName;          // "pInstComp->get_Name( &bstrTemp )"
  const char* pszModuleComponent;   // "pModuleCompColl->get_Item( (nModIndex + 1), &pModComp )"
  const char* pszModuleNotNull;     // "pModComp != NULL"
  const char* pszModuleName;        // "pModComp->get_Name( &bstrModTemp )"
};

// Whether the item whose components are `pItemCompColl` is admitted for the module whose
// `nbModuleComp` components (its Count, read by the caller, who gives an empty result without
// asking when it is 0 or less) are `pModuleCompColl`. Both collections must not be null.
//
// Reading order: the item's Count; when it is above `nbModuleComp` the item is refused without
// reading a component. Otherwise, for each item component in order, its Item and Name, then the
// module's components from the first, Item and Name, until one has the same name; an item
// component that no module component matches refuses the item at once. An item without
// components is admitted.
//
// A failing Count, Item or Name raises the ECOMError of that call's code, a null component one
// of E_POINTER, each logged with the caller's text and `pszFile` and `nLine` (the caller's check
// site), for the caller's method frame to report.
bool IsAdmittedByComponents(IERComponentCollection* pItemCompColl, IERComponentCollection* pModuleCompColl,
                            LONG nbModuleComp, const ComponentRuleTexts& texts, const char* pszFile,
                            int nLine);

}  // namespace norrik::model
