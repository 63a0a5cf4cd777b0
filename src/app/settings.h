// Built-in configuration. Wickmere reads no command line, environment variable
// or configuration file of its own: every setting is fixed when it is built.
// Values are constants or are written only during start-up, then read-only.
#pragma once

#include <string>

namespace wm::settings {

inline constexpr const char* kLocalHost = "http://localhost";
inline constexpr const char* kLocalPort = "9090";
inline constexpr const char* kProxyPort = "9999";
inline constexpr const char* kSiteTestUrl = "http://localhost:1010/";
inline constexpr bool kDebug = false;
inline constexpr const char* kVersion = "2.0";
inline constexpr const char* kVersionUrl = "v2";

// The project's web site base URL, ending with "/". Defaults to a reserved
// name that never resolves until the project has a site of its own.
const std::string& SiteUrl();

// Contact address shown in the help menu of every page.
const std::string& ContactAddress();

// Identifier for the web-analytics counter; empty means no counter is written.
const std::string& AnalyticsId();

// Address of the web-analytics counter script; used only with an identifier.
const std::string& AnalyticsScript();

// Hosts the load tester refuses to target (comma separated).
const std::string& BlockedLoadTestHosts();

// The effective site base URL: SiteUrl() normally, kSiteTestUrl in
// development mode. Chosen once during start-up by ChooseSiteUrl().
const std::string& Site_url();
void ChooseSiteUrl();

}  // namespace wm::settings
