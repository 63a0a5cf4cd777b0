// The built-in settings of this build: the product defaults plus the values
// the build configures (site address, contact, analytics). The entry point
// calls BuiltinSettings() once and hands the result on.
#pragma once

#include "base/settings.h"

namespace wm::app {

Settings BuiltinSettings();

}  // namespace wm::app
