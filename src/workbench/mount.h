// The workbench's side of the page server: the request workbench page
// "/tool/post" (with its directory row), the environment, project and
// markdown pages, the submission endpoint, and the history and workspace
// endpoints over the store.
#pragma once

#include "base/settings.h"
#include "store/workspace.h"
#include "web/mounts.h"
#include "web/views.h"

namespace wm::workbench {

struct WorkbenchServices {
  const Settings& settings;
  const web::Views& views;
  store::NewBolt* store;  // nullptr when the data file could not be opened
};

// REQUIRES: everything `services` refers to outlives serving.
void Mount(web::Mounts& mounts, WorkbenchServices services);

}  // namespace wm::workbench
