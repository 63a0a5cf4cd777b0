// The bytes of the two archives packed into the binary at build time.
// Immutable for the life of the process; any thread.
#pragma once

#include <string_view>

namespace wm::assets {

std::string_view ViewArchive();    // page templates
std::string_view StaticArchive();  // scripts, styles, fonts, images

// Lets the kernel drop the resident pages of `archive` (one of the above)
// once it has been unpacked: they are file-backed and read back from the
// binary if touched again, so this only lowers resident memory.
void ReleasePages(std::string_view archive);

}  // namespace wm::assets
