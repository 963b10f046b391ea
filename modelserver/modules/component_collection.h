// CComponentCollection: the components of a module, an application or an instrument. Items
// answer IERComponent. Its filling from the Components elements comes with the component reader;
// the server fills it through Append.
#pragma once

#include "modelserver/roots/model_collection.h"

class CComponentCollection
    : public CModelCollectionObject<CComponentCollection, IERComponentCollection, IERComponent> {};
