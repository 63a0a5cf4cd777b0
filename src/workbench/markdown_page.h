// The markdown editor page: an editor with live preview whose text can start
// from an API document built out of a history entry. The handler only
// renders the page in the shared layout; the document is composed in the
// browser from /tool/ajaxMd. Touches no store. Any thread.
#pragma once

#include "net/http_types.h"
#include "web/views.h"

namespace wm::workbench {

// /tool/md: view "tool/md" with "right" 1 (the page places its own columns)
// and the page's title, keywords and description. Reads nothing from the
// request; answers every method alike.
void md(const web::Views& views, net::Response& res);

}  // namespace wm::workbench
