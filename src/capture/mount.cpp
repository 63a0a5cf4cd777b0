#include "capture/mount.h"

#include "capture/proxy_page.h"

namespace wm::capture {

void Mount(web::Mounts& mounts, const web::Views& views, CaptureHub& hub) {
  mounts.Tool({0, 1, "/tool/proxy", [&views](const net::Request&, net::Response& res) { proxy(views, res); },
               "http抓包工具",
               "类似桌面抓包工具的浏览器版,可以实现http抓包,可以自定义对请求参数和结果的处理,暂不支持https的抓包"});
  mounts.WebSocket("/tool/ajaxproxy", NewAjaxproxyEndpoint(hub));
}

}  // namespace wm::capture
