#include "base/go_json.h"
#include "portscan/wsport.h"
#include "web/reply.h"
#include "web/views.h"

namespace wm::portscan {

void port(const net::Request&, net::Response& res) {
  base::Json ips = base::Json::array();
  if (auto local = web::GetLocalIp()) {
    for (const auto& ip : *local) ips.push_back(ip);
  }
  web::LoadView(res, "tool/port", base::Json{{"ips", std::move(ips)}});
}

}  // namespace wm::portscan
