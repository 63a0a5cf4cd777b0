#include "workbench/markdown_page.h"

#include "base/go_json.h"
#include "web/views.h"

namespace wm::workbench {

void md(const web::Views& views, net::Response& res) {
  views.LoadView(res, "tool/md",
                base::Json{{"right", 1},
                           {"title", "在线编写markdown,预览,导出"},
                           {"keywords", "在线编写markdown,预览,导出pdf,html,markdown"},
                           {"description", "在线编写markdown,即时预览,导出pdf,html,markdown"}});
}

}  // namespace wm::workbench
