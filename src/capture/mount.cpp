#include "capture/mount.h"

#include "capture/proxy_page.h"
#include "net/form.h"
#include "web/reply.h"

namespace wm::capture {
namespace {

// {"on": bool} of the inspection switch; POST on=1 / on=0 switches it.
void proxyinspect(Inspection& inspection, const net::Request& req, net::Response& res) {
  if (req.method == "POST") {
    const std::string on = net::ParsePostForm(req).Get("on");
    if (on != "1" && on != "0") return web::Ajax(req, res, -1, "参数 on 应为 1 或 0");
    if (auto st = inspection.SetOn(on == "1"); !st) {
      return web::Ajax(req, res, -2, "无法创建本地证书颁发机构：" + st.message());
    }
  }
  base::Json data = base::Json::object();
  data["on"] = inspection.On();
  web::Ajax(req, res, 1, "ok", data);
}

// The local authority's certificate, as a download.
void proxyca(Inspection& inspection, net::Response& res) {
  if (auto st = inspection.Ca().Ensure(); !st) {
    return net::PlainError(res, 500, "无法创建本地证书颁发机构：" + st.message());
  }
  res.status = 200;
  res.SetHeader("Content-Type", "application/x-x509-ca-cert");
  res.SetHeader("Content-Disposition", "attachment; filename=\"wickmere-ca.crt\"");
  res.SetHeader("Cache-Control", "no-store");
  res.text = inspection.Ca().CertificatePem();
}

}  // namespace

void Mount(web::Mounts& mounts, const web::Views& views, CaptureHub& hub, Inspection& inspection) {
  mounts.Tool({0, 1, "/tool/proxy", [&views](const net::Request&, net::Response& res) { proxy(views, res); },
               "http抓包工具",
               "类似桌面抓包工具的浏览器版,可以实现http抓包,可以自定义对请求参数和结果的处理,暂不支持https的抓包"});
  mounts.WebSocket("/tool/ajaxproxy", NewAjaxproxyEndpoint(hub));
  mounts.Route("/tool/proxyinspect", [&inspection](const net::Request& req, net::Response& res) {
    proxyinspect(inspection, req, res);
  });
  mounts.Route("/tool/proxyca", [&inspection](const net::Request&, net::Response& res) { proxyca(inspection, res); });
}

}  // namespace wm::capture
