#include "files/mount.h"

#include "files/shared_folder.h"
#include "files/upload.h"

namespace wm::files {

void Mount(web::Mounts& mounts, const Settings& settings) {
  SharedFolderHandlers shared = SharedFolderHandler();
  mounts.Route("/s/", std::move(shared.quick), std::move(shared.full));
  mounts.Tool({1, 1, "/s", nullptr, "静态文件服务", "放到目录s下的东西,你局域网都可以访问,进去瞧瞧"});
  mounts.Route("/tool/upload", upload);
  mounts.Route("/tool/supload", supload);
  mounts.Route("/tool/ajaxlocalip", [&settings](const net::Request& req, net::Response& res) {
    ajaxLocalIp(settings.local_port, req, res);
  });
}

}  // namespace wm::files
