// The capture proxy page "/tool/proxy": the stand-alone template
// "/tool/proxy.html" of the view archive, rendered without the layout with
// the site address. Any thread.
#pragma once

#include "net/http_types.h"
#include "web/views.h"

namespace wm::capture {

// Renders the page with "site_url" (the site base URL as text) and
// "site_url_js" (the same as a JSON string literal, for use inside a
// script). A template that is missing or does not parse answers
// "模板解析失败" with status 200.
void proxy(const web::Views& views, net::Response& res);

}  // namespace wm::capture
