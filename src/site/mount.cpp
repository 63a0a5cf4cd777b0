#include "site/mount.h"

#include "site/remote_content.h"
#include "site/version_check.h"

namespace wm::site {

void Mount(web::Mounts& mounts, SiteServices s) {
  mounts.Route("/tool/fetchleadlist", [s](const net::Request& req, net::Response& res) {
    fetchleadlist(s.settings.Site_url, s.newcache, req, res);
  });
  mounts.Route("/tool/funclist", [s](const net::Request& req, net::Response& res) {
    funclist(s.settings.Site_url, s.newcache, req, res);
  });
  mounts.Route("/tool/getversion", [s](const net::Request& req, net::Response& res) {
    GetVersion(s.settings, s.version, req, res);
  });
}

}  // namespace wm::site
