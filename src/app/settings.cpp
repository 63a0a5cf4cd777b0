#include "app/settings.h"

#ifndef WICKMERE_SITE_URL
#define WICKMERE_SITE_URL "http://site.wickmere.invalid/"
#endif
#ifndef WICKMERE_CONTACT
#define WICKMERE_CONTACT "wickmere@localhost"
#endif
#ifndef WICKMERE_ANALYTICS_SCRIPT
#define WICKMERE_ANALYTICS_SCRIPT ""
#endif
#ifndef WICKMERE_ANALYTICS_ID
#define WICKMERE_ANALYTICS_ID ""
#endif

namespace wm::settings {
namespace {
std::string site_url_ = WICKMERE_SITE_URL;
}

const std::string& SiteUrl() {
  static const std::string v = WICKMERE_SITE_URL;
  return v;
}
const std::string& ContactAddress() {
  static const std::string v = WICKMERE_CONTACT;
  return v;
}
const std::string& AnalyticsId() {
  static const std::string v = WICKMERE_ANALYTICS_ID;
  return v;
}
const std::string& AnalyticsScript() {
  static const std::string v = WICKMERE_ANALYTICS_SCRIPT;
  return v;
}
const std::string& BlockedLoadTestHosts() {
  static const std::string v = "";
  return v;
}
const std::string& Site_url() { return site_url_; }
void ChooseSiteUrl() { site_url_ = kDebug ? kSiteTestUrl : SiteUrl(); }

}  // namespace wm::settings
