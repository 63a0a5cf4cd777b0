// TextReply: what a text-tool endpoint answers, before it is put into the
// reply envelope {"code", "msg", "data"}. `data` absent means JSON null.
#pragma once

#include <optional>
#include <string>

namespace wm::text {

struct TextReply {
  int code;
  std::string msg;
  std::optional<std::string> data;
};

inline constexpr char kEmptyArticleMsg[] = "参数不能为空";

}  // namespace wm::text
