#include "text/endpoints.h"

#include "net/form.h"
#include "net/multipart.h"
#include "text/pinyin.h"
#include "web/pages.h"
#include "web/reply.h"
#include "web/views.h"

namespace wm::text {
namespace {

// The body's form fields: URL-encoded or multipart text fields. The query
// string does not count. A body that does not parse gives no fields.
struct BodyFields {
  explicit BodyFields(const net::Request& req) {
    if (net::HasUrlEncodedBody(req)) {
      urlencoded = net::ParsePostForm(req);
    } else if (net::MultipartBoundary(req).ok()) {
      if (auto parsed = net::ParseMultipart(req); parsed.ok()) multipart = std::move(parsed).value();
    }
  }
  std::string Get(const std::string& name) const {
    std::string v = urlencoded.Get(name);
    return v.empty() ? multipart.Value(name) : v;
  }
  net::FormValues urlencoded;
  net::MultipartForm multipart;
};

void reply(const net::Request& req, net::Response& res, const TextReply& r) {
  web::Ajax(req, res, r.code, r.msg, r.data ? base::Json(*r.data) : base::Json(nullptr));
}

void fenci(const net::Request&, net::Response& res) {
  base::Json values = base::Json::object();
  values["title"] = "在线分词，中文分词";
  values["keywords"] = "在线分词，中文分词";
  values["description"] = "在线分词，中文分词";
  values["dict_url"] = kDictionaryDownloadUrl;
  web::LoadView(res, "tool/fenci", std::move(values));
}

void hzp(const net::Request&, net::Response& res) {
  base::Json values = base::Json::object();
  values["title"] = "在线中文汉字转拼音,带声调,不带声调,多音字转换";
  values["keywords"] = "在线工具,汉字转拼音,带声调转换，不带声调转换,多音字转换,中文转拼音";
  values["description"] = "在线中文转拼音,包括带声调,不带声调,多音字的转换等多种转换方式";
  web::LoadView(res, "tool/hzp", std::move(values));
}

}  // namespace

FenciService& ProcessFenci() {
  static FenciService service("dictionary");
  return service;
}

void StartTextTools() {
  // An unopenable file has been reported by the loader; keep starting.
  (void)ProcessFenci().loadCiKu();
  (void)PinyinDict::Get();
}

void RegisterTextPages() {
  web::RegisterPage("fenci", fenci);
  web::RegisterPage("hzp", hzp);
}

void ajaxfenci(const net::Request& req, net::Response& res) {
  const BodyFields form(req);
  reply(req, res, ProcessFenci().AjaxFenci(form.Get("article")));
}

void ajaxhzp(const net::Request& req, net::Response& res) {
  const BodyFields form(req);
  reply(req, res, AjaxHzp(form.Get("article"), form.Get("aid")));
}

}  // namespace wm::text
