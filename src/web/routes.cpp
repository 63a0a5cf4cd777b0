#include "web/routes.h"

#include <algorithm>

namespace wm::web {

void ToolDirectory::Add(const std::string& group, RouteConfig row) {
  if (std::find(order_.begin(), order_.end(), group) == order_.end()) order_.push_back(group);
  groups_[group].push_back(std::move(row));
}

}  // namespace wm::web
