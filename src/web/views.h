// Page rendering: composes the shared header and footer with a page template
// and the layout values, and writes the page as the reply. Templates come
// from the view archive given at construction, or from disk under "views" in
// development mode. One Views is built during start-up and handed to the
// subsystems that render pages; any thread may render after that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/go_json.h"
#include "base/settings.h"
#include "net/http_types.h"
#include "web/statik_fs.h"

namespace wm::web {

class ToolDirectory;
class VersionRecord;

class Views {
 public:
  // `archive` may be null (no view archive: every page answers its error).
  // The settings, directory and version record must outlive the Views.
  Views(const Settings& settings, std::shared_ptr<const StatikFS> archive, const ToolDirectory& directory,
        const VersionRecord& version);
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;

  // Renders view `view_name` ("tool/index") with the caller's `values` (an
  // object or null) plus the layout values, as a 200 text/html reply. While
  // the version record's Z is "1000" the reply is its S text instead.
  void LoadView(net::Response& res, const std::string& view_name, base::Json values = nullptr) const;

  // Renders a stand-alone template file of the view archive
  // ("/tool/proxy.html") with `values` and no layout. Returns false when it
  // is missing or does not parse.
  bool RenderStandalone(net::Response& res, const std::string& path, const base::Json& values) const;

  const Settings& settings() const { return settings_; }

 private:
  const Settings& settings_;
  std::shared_ptr<const StatikFS> archive_;
  const ToolDirectory& directory_;
  const VersionRecord& version_;
  const uint64_t id_;  // tells this instance's entries apart in the per-thread caches
};

// Escapes `text` for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace wm::web
