// Opens an address in the user's default browser with the operating system's
// opener command, without waiting for it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace wm::app {

// Opener command words by operating-system name.
const std::map<std::string, std::vector<std::string>>& OpenerCommands();

// The command line Open runs for `address` on `os`: the row's first word,
// then the remaining words joined by "," as one argument, then the address.
base::Result<std::vector<std::string>> OpenerArgv(const std::string& os, const std::string& address);

// Starts the opener and prints the console line that tells the user what to do.
base::Status Open(const std::string& address);

}  // namespace wm::app
