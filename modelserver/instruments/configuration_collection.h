// CConfigurationCollection and CModuleSpecsCollection: the configurations of an integrated
// application and the module requirements of a configuration (which modules, how many). Their
// readers come with the instruments; the server fills them through Append.
#pragma once

#include "modelserver/roots/model_collection.h"

class CConfigurationCollection
    : public CModelCollectionObject<CConfigurationCollection, IERConfigurationCollection,
                                    IERConfiguration> {};

class CModuleSpecsCollection
    : public CModelCollectionObject<CModuleSpecsCollection, IERModuleSpecsCollection,
                                    IERModuleSpecs> {};
