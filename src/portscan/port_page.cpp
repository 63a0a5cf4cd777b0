#include "base/go_json.h"
#include "portscan/service_table.h"
#include "portscan/wsport.h"
#include "web/reply.h"
#include "web/views.h"

namespace wm::portscan {

void port(const web::Views& views, net::Response& res) {
  base::Json ips = base::Json::array();
  if (auto local = web::GetLocalIp()) {
    for (const auto& ip : *local) ips.push_back(ip);
  }
  views.LoadView(res, "tool/port",
                 base::Json{{"ips", std::move(ips)},
                            {"top100", PortListText(TopTcpPorts(100))},
                            {"top1000", PortListText(TopTcpPorts(1000))}});
}

void Mount(web::Mounts& mounts, const web::Views& views, ProbeEngine& engine, base::WorkPool& resolver) {
  mounts.Tool({0, 0, "/tool/port", [&views](const net::Request&, net::Response& res) { port(views, res); },
               "端口扫描", "支持端口批量扫描,并可设置超时和并发数"});
  mounts.WebSocket("/tool/wsport", NewWsPortEndpoint(engine, resolver));
}

}  // namespace wm::portscan
