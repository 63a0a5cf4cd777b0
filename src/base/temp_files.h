// Temporary files: each process keeps its temporary files (spooled request
// bodies, uploaded parts) in a folder of its own under the system temporary
// folder, named kTempFolderPrefix + process id + "-" + a random tag, and holds
// a lock on the file ".lock" inside it for its whole life. However a process
// ends, its lock ends with it, so the next process that prepares its own
// folder removes every folder whose lock is free, and with them whatever a
// killed process left behind. A process that exits normally removes its own. A file is unlinked when its last owner lets go.
//
// Thread-safe: the folder is made once, on the first call of either function.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace wm::base {

inline constexpr std::string_view kTempFolderPrefix = "wickmere-tmp-";

// Returns this process's temporary folder, making it on the first call after
// removing the folders of processes that have ended (and loose files of the
// form "wickmere-body-<pid>-<n>" / "wickmere-part-<pid>-<n>" whose process is
// gone). Later calls return the same answer.
Result<std::string> TempFolder();

// Removes this process's temporary folder and what it holds. For a process
// that ends without running exit handlers (std::_Exit); one that returns from
// main or calls exit() has it removed already. Call it last: no temporary
// file may be made afterwards.
void RemoveTempFolder();

struct TempFile {
  std::shared_ptr<const std::string> path;  // unlinks the file when the last copy goes
  UniqueFd fd;                              // open for writing
};

// Creates a new empty file in the temporary folder, named `tag` and a counter.
Result<TempFile> NewTempFile(std::string_view tag);

}  // namespace wm::base
