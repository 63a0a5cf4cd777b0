// The tool directory: the grouped list of tools that the home page shows as
// cards and the header shows as a menu. Each subsystem adds its own rows when
// it is mounted; rows keep the order in which they were added, and groups the
// order in which their first row came. Filled during start-up, read-only once
// serving begins, so any thread may read it then.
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

class ToolDirectory {
 public:
  // Appends `row` to `group`.
  void Add(const std::string& group, RouteConfig row);

  // Group name to rows in display order.
  const std::map<std::string, std::vector<RouteConfig>>& NewDisRoute() const { return groups_; }

  // Order in which groups are shown.
  const std::vector<std::string>& SortRoute() const { return order_; }

 private:
  std::map<std::string, std::vector<RouteConfig>> groups_;
  std::vector<std::string> order_;
};

}  // namespace wm::web
