// Settings: the built-in configuration of one Wickmere process. A plain
// value built once by the program's entry point and handed, whole or in part,
// to whatever needs it; nothing reads settings from anywhere else. The
// defaults here are the product's values; the entry point fills in the
// site-dependent ones that the build configures. Read-only once serving
// begins, so any thread may read it.
#pragma once

#include <string>

namespace wm {

struct Settings {
  std::string local_host = "http://localhost";
  std::string local_port = "9090";  // pages, endpoints and WebSockets
  std::string proxy_port = "9999";  // the capture proxy
  std::string version = "2.0";      // built-in version, compared with the site's
  std::string version_url = "v2";   // the site's version resource, under the site URL
  bool debug = false;               // development mode: templates and statics from disk

  // The project's web site base URL, ending with "/". A reserved name that
  // never resolves serves until the project has a site of its own.
  std::string SiteUrl = "http://site.wickmere.invalid/";
  // The site used in development mode instead of SiteUrl.
  std::string SiteTestUrl = "http://localhost:1010/";
  // The effective site base URL: SiteUrl, or SiteTestUrl in development mode.
  // Chosen by ChooseSiteUrl() once the view archive is open.
  std::string Site_url = SiteUrl;

  std::string contact = "wickmere@localhost";  // shown in every page's help menu
  std::string analytics_id;                    // empty: no analytics counter
  std::string analytics_script;                // the counter's script, used only with an id
  std::string blocked_load_test_hosts;         // comma-separated hosts the load tester refuses

  void ChooseSiteUrl() { Site_url = debug ? SiteTestUrl : SiteUrl; }
};

}  // namespace wm
