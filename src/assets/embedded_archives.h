// The bytes of the two archives packed into the binary at build time.
// Immutable for the life of the process; any thread.
#pragma once

#include <string_view>

namespace wm::assets {

std::string_view ViewArchive();    // page templates
std::string_view StaticArchive();  // scripts, styles, fonts, images

}  // namespace wm::assets
