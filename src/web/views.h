// Page rendering: composes the shared header and footer with a page template
// and the layout values, and writes the page as the reply. Templates come
// from the view archive (set once at start-up), or from disk under "views"
// in development mode. Any thread after start-up.
#pragma once

#include <memory>
#include <string>

#include "base/go_json.h"
#include "net/http_types.h"
#include "web/statik_fs.h"

namespace wm::web {

// Sets the view archive. Called once during start-up.
void SetViewArchive(std::shared_ptr<const StatikFS> archive);
std::shared_ptr<const StatikFS> ViewArchive();

// Renders view `view_name` ("tool/index") with the caller's `values` (an
// object or null) plus the layout values, as a 200 text/html reply. While the
// version record's Z is "1000" the reply is its S text instead.
void LoadView(net::Response& res, const std::string& view_name, base::Json values = nullptr);

// Renders a stand-alone template file of the view archive ("/tool/proxy.html")
// with `values` and no layout. Returns false when it is missing or does not
// parse.
bool RenderStandalone(net::Response& res, const std::string& path, const base::Json& values);

// Escapes `text` for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace wm::web
