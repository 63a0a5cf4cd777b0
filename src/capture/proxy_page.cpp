#include "capture/proxy_page.h"

#include "base/go_json.h"
#include "web/views.h"

namespace wm::capture {

void proxy(const web::Views& views, net::Response& res) {
  const std::string& site = views.settings().Site_url;
  std::string site_js;
  base::AppendGoJsonString(site_js, site);
  base::Json values = base::Json::object();
  values["site_url"] = site;
  values["site_url_js"] = site_js;
  if (!views.RenderStandalone(res, "/tool/proxy.html", values)) {
    res = net::Response{};
    res.status = 200;
    res.SetHeader("Content-Type", "text/plain; charset=utf-8");
    res.text = "模板解析失败";
  }
}

}  // namespace wm::capture
