#include "web/home_page.h"

namespace wm::web {

void MountHomePage(Mounts& mounts, const Views& views) {
  mounts.Route(
      "/", [&views](const net::Request&, net::Response& res) { views.LoadView(res, "tool/index"); },
      net::RunOn::kIoThread);
}

}  // namespace wm::web
