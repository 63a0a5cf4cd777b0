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

namespace wm::app {

Settings BuiltinSettings() {
  Settings s;
  s.SiteUrl = WICKMERE_SITE_URL;
  s.Site_url = s.SiteUrl;
  s.contact = WICKMERE_CONTACT;
  s.analytics_id = WICKMERE_ANALYTICS_ID;
  s.analytics_script = WICKMERE_ANALYTICS_SCRIPT;
  return s;
}

}  // namespace wm::app
