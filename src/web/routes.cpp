#include "web/routes.h"

#include "web/pages.h"

namespace wm::web {

std::map<std::string, std::vector<RouteConfig>> NewDisRoute() {
  std::vector<RouteConfig> rows = {
      {0, 0, "/tool/post", PageHandler("post"), "本地post请求与接口压力测试",
       "接口各种请求和压力测试,并配备历史记录"},
      {0, 0, "/tool/port", PageHandler("port"), "端口扫描", "支持端口批量扫描,并可设置超时和并发数"},
      {0, 0, "/tool/hzp", PageHandler("hzp"), "汉语转拼音", "汉字转拼音,并提供接口转换"},
      {0, 0, "/tool/fenci", PageHandler("fenci"), "汉语分词", "汉语分词,并提供接口分词,注意下载词库奥"},
      {1, 1, "/s", nullptr, "静态文件服务", "放到目录s下的东西,你局域网都可以访问,进去瞧瞧"},
      {0, 1, "/tool/proxy", PageHandler("proxy"), "http抓包工具",
       "类似桌面抓包工具的浏览器版,可以实现http抓包,可以自定义对请求参数和结果的处理,暂不支持https的抓包"},
  };
  return {{kLocalToolsGroup, std::move(rows)}};
}

std::vector<std::string> SortRoute() { return {kLocalToolsGroup}; }

}  // namespace wm::web
