#include "text/endpoints.h"

#include "net/form.h"
#include "net/multipart.h"
#include "text/pinyin.h"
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

void fenciPage(const web::Views& views, net::Response& res) {
  base::Json values = base::Json::object();
  values["title"] = "在线分词，中文分词";
  values["keywords"] = "在线分词，中文分词";
  values["description"] = "在线分词，中文分词";
  values["dict_url"] = kDictionaryDownloadUrl;
  views.LoadView(res, "tool/fenci", std::move(values));
}

void hzpPage(const web::Views& views, net::Response& res) {
  base::Json values = base::Json::object();
  values["title"] = "在线中文汉字转拼音,带声调,不带声调,多音字转换";
  values["keywords"] = "在线工具,汉字转拼音,带声调转换，不带声调转换,多音字转换,中文转拼音";
  values["description"] = "在线中文转拼音,包括带声调,不带声调,多音字的转换等多种转换方式";
  views.LoadView(res, "tool/hzp", std::move(values));
}

}  // namespace

void StartTextTools(FenciService& fenci) {
  // An unopenable file has been reported by the loader; keep starting.
  (void)fenci.loadCiKu();
  (void)PinyinDict::Get();
}

void Mount(web::Mounts& mounts, const web::Views& views, FenciService& fenci) {
  mounts.Tool({0, 0, "/tool/hzp", [&views](const net::Request&, net::Response& res) { hzpPage(views, res); },
               "汉语转拼音", "汉字转拼音,并提供接口转换"});
  mounts.Tool({0, 0, "/tool/fenci", [&views](const net::Request&, net::Response& res) { fenciPage(views, res); },
               "汉语分词", "汉语分词,并提供接口分词,注意下载词库奥"});
  mounts.Route("/tool/ajaxfenci",
               [&fenci](const net::Request& req, net::Response& res) { ajaxfenci(fenci, req, res); });
  mounts.Route("/tool/ajaxhzp", ajaxhzp);
}

void ajaxfenci(FenciService& fenci, const net::Request& req, net::Response& res) {
  const BodyFields form(req);
  reply(req, res, fenci.AjaxFenci(form.Get("article"), form.Get("mode")));
}

void ajaxhzp(const net::Request& req, net::Response& res) {
  const BodyFields form(req);
  reply(req, res, AjaxHzp(form.Get("article"), form.Get("aid")));
}

}  // namespace wm::text
