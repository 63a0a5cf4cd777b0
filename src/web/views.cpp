#include "web/views.h"

#include <cstdio>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <map>
#include <sstream>
#include <unordered_map>

#include <atomic>

#include "web/routes.h"
#include "web/version_record.h"

namespace wm::web {
namespace mustache = kainjow::mustache;

namespace {

mustache::data toData(const base::Json& v) {
  switch (v.type()) {
    case base::Json::value_t::object: {
      mustache::data d{mustache::data::type::object};
      for (const auto& [k, e] : v.items()) d.set(k, toData(e));
      return d;
    }
    case base::Json::value_t::array: {
      mustache::data d{mustache::data::type::list};
      for (const auto& e : v) d.push_back(toData(e));
      return d;
    }
    case base::Json::value_t::boolean:
      return mustache::data{v.get<bool>()};
    case base::Json::value_t::string:
      return mustache::data{v.get<std::string>()};
    case base::Json::value_t::null:
      return mustache::data{false};
    default:
      return mustache::data{v.dump()};
  }
}

// Template text of one view file: from the archive, or from disk in
// development mode. Empty result with `error` set when it cannot be read.
bool templateText(bool debug, const StatikFS* archive, const std::string& file, std::string& text,
                  std::string& error) {
  if (debug) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      error = "open " + file + ": no such file or directory";
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
  }
  std::string path = file;
  for (size_t pos; (pos = path.find("views")) != std::string::npos;) path.erase(pos, 5);
  if (!archive) {
    error = "open " + path + ": file does not exist";
    return false;
  }
  auto data = archive->GetData(path);
  if (!data) {
    error = data.message();
    return false;
  }
  text = **data;
  return true;
}

// Parsed templates, cached per thread and per Views instance (`id`): an
// archive never changes, and a mustache template is not safe to render from
// two threads at once.
mustache::mustache* parsedTemplate(uint64_t id, bool debug, const StatikFS* archive, const std::string& file,
                                   std::string& error) {
  thread_local std::map<std::pair<uint64_t, std::string>, std::unique_ptr<mustache::mustache>> cache;
  const auto key = std::make_pair(id, file);
  if (!debug) {
    if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  }
  std::string text;
  if (!templateText(debug, archive, file, text, error)) return nullptr;
  auto tmpl = std::make_unique<mustache::mustache>(text);
  if (!tmpl->is_valid()) {
    error = tmpl->error_message();
    return nullptr;
  }
  auto* raw = tmpl.get();
  cache[key] = std::move(tmpl);
  return raw;
}

base::Json directoryGroups(const ToolDirectory& directory) {
  const auto& dir = directory.NewDisRoute();
  base::Json groups = base::Json::array();
  for (const auto& name : directory.SortRoute()) {
    base::Json rows = base::Json::array();
    auto it = dir.find(name);
    if (it != dir.end()) {
      for (const auto& r : it->second) {
        rows.push_back({{"Rk", r.Rk}, {"Title", r.Title}, {"Desc", r.Desc}, {"IsTarget", r.IsTarget == 1}});
      }
    }
    groups.push_back({{"name", name}, {"rows", std::move(rows)}});
  }
  return groups;
}

bool isIntegerOne(const base::Json& v) { return v.is_number_integer() && v.get<long long>() == 1; }

uint64_t nextViewsId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace

Views::Views(const Settings& settings, std::shared_ptr<const StatikFS> archive, const ToolDirectory& directory,
             const VersionRecord& version)
    : settings_(settings), archive_(std::move(archive)), directory_(directory), version_(version), id_(nextViewsId()) {}

std::string HtmlEscape(std::string_view text) { return mustache::html_escape(std::string(text)); }

void Views::LoadView(net::Response& res, const std::string& view_name, base::Json values) const {
  const bool debug = settings_.debug;
  const auto version = version_.Sver();
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  if (version->Z == "1000") {
    res.text = version->S;
    return;
  }
  if (!values.is_object()) values = base::Json::object();

  // A page is a pure function of its view, its values and the version record,
  // so the finished text is kept per thread until the record changes.
  thread_local std::unordered_map<std::string, std::pair<std::shared_ptr<const SVersion>,
                                                         std::shared_ptr<const std::string>>> rendered;
  const std::string cache_key =
      debug ? std::string() : std::to_string(id_) + '\0' + view_name + '\0' + values.dump();
  if (!cache_key.empty()) {
    if (auto it = rendered.find(cache_key); it != rendered.end() && it->second.first == version) {
      res.SetShared(it->second.second, 0, it->second.second->size());
      return;
    }
  }

  const std::string title = values.contains("title") && values["title"].is_string()
                                ? values["title"].get<std::string>()
                                : std::string();
  values["title"] = title + "在线工具-wickmere";
  values["right"] = values.contains("right") && isIntegerOne(values["right"]);
  values["newheader"] = values.contains("newheader") && isIntegerOne(values["newheader"]);
  values["duoshuo"] = view_name;
  const std::string& site = settings_.Site_url;
  values["site_url"] = site;
  std::string site_js;
  base::AppendGoJsonString(site_js, site);
  values["site_url_js"] = site_js;
  values["sysversion"] = settings_.version;
  values["groups"] = directoryGroups(directory_);
  values["isn"] = version->IsN;
  values["Nv"] = version->V;
  values["contact"] = settings_.contact;
  values["has_analytics"] = !settings_.analytics_id.empty() && !settings_.analytics_script.empty();
  std::string analytics_js, analytics_src_js;
  base::AppendGoJsonString(analytics_js, settings_.analytics_id);
  base::AppendGoJsonString(analytics_src_js, settings_.analytics_script);
  values["analytics_id_js"] = analytics_js;
  values["analytics_src_js"] = analytics_src_js;

  std::vector<std::string> files = {"views/layout/header.html", "views/" + view_name + ".html",
                                    "views/layout/footer.html"};
  if (values.contains("templ") && values["templ"].is_string()) {
    files.push_back("views/" + values["templ"].get<std::string>() + ".html");
  }
  std::vector<mustache::mustache*> templates;
  for (const auto& f : files) {
    std::string error;
    auto* t = parsedTemplate(id_, debug, archive_.get(), f, error);
    if (!t) {
      if (debug) {
        std::printf("%s\n", error.c_str());
        res.status = 500;
        res.text = "解析文件错误";
      } else {
        res.text = f.substr(5) + error;
      }
      return;
    }
    templates.push_back(t);
  }
  const mustache::data data = toData(values);
  std::string errors[3];
  bool failed = false;
  for (int i = 0; i < 3; ++i) {
    std::ostringstream out;
    templates[size_t(i)]->render(data, out);
    if (!templates[size_t(i)]->is_valid()) {
      errors[i] = templates[size_t(i)]->error_message();
      failed = true;
    }
    res.text += out.str();
  }
  if (failed) {
    std::printf("模版获取问题：%s,%s,%s\n", errors[0].c_str(), errors[1].c_str(), errors[2].c_str());
    return;
  }
  if (!cache_key.empty()) {
    if (rendered.size() >= 64) rendered.clear();
    auto page = std::make_shared<const std::string>(std::move(res.text));
    rendered[cache_key] = {version, page};
    res.SetShared(page, 0, page->size());
  }
}

bool Views::RenderStandalone(net::Response& res, const std::string& path, const base::Json& values) const {
  std::string error;
  auto* t = parsedTemplate(id_, settings_.debug, archive_.get(), "views" + path, error);
  if (!t) return false;
  std::ostringstream out;
  t->render(toData(values), out);
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.text = out.str();
  return true;
}

}  // namespace wm::web
