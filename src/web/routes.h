// The tool directory: the fixed, grouped list of tools that the home page
// shows as cards and the header shows as a menu. Built on demand; immutable.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/http_types.h"

namespace wm::web {

struct RouteConfig {
  int Type = 0;      // 0: routed at Rk to H; 1: directory entry only
  int IsTarget = 0;  // 1: the card opens in a new tab
  std::string Rk;
  net::HandlerFn H;
  std::string Title;
  std::string Desc;
};

inline constexpr const char* kLocalToolsGroup = "本地工具";

// Group name to rows in display order.
std::map<std::string, std::vector<RouteConfig>> NewDisRoute();

// Order in which groups are shown.
std::vector<std::string> SortRoute();

}  // namespace wm::web
