// The home page "/": the tool directory as cards, in the shared layout.
#pragma once

#include "web/mounts.h"
#include "web/views.h"

namespace wm::web {

// Routes "/" to the home page rendered by `views`. REQUIRES: `views`
// outlives serving.
void MountHomePage(Mounts& mounts, const Views& views);

}  // namespace wm::web
