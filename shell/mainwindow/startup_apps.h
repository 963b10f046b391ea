// The start-up applications the settings keep, started when the main window opens: each online
// one on its module (found by identifier and location), each offline one of its family, each
// integrated one, by name in the model's catalogue.
#pragma once

#include "platform/hullplan/hullplan.h"
#include "platform/hullplan/launcher.h"

// Whether any start-up list holds an application (the lists are read in the order online,
// offline, integrated).
bool HasStartupApps(Hullplan::IModel& model);

// Starts every application of the three lists, in that order. An integrated application gets
// the modules kept for it (while KeepModuleSelection is on) that are free now, as
// "/Module=<location>" arguments; when none of them is free the event log says so and it starts
// without them. An application that is no longer
// in the catalogue, or that does not start, is logged at level 1 and the next one goes on.
// Returns how many started.
int LaunchStartupApps(Hullplan::IModel& model, Hullplan::IProgramStarter& starter);
