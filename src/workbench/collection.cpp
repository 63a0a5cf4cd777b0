#include "workbench/collection.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "http/request_builder.h"
#include "web/reply.h"

namespace wm::workbench {
namespace {

using Input = nlohmann::json;  // parsed outside text; read only through the helpers below

constexpr char kSchema[] = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
// The raw content types the workbench's body-kind select offers.
constexpr std::string_view kRawTypes[] = {"application/json", "application/javascript", "text/plain",
                                          "application/xml", "text/javascript", "text/html"};

const Input* member(const Input& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A member as text: strings as they are, numbers and flags in JSON form,
// anything else (absent, null, lists, objects) empty.
std::string text(const Input& object, const char* name) {
  const Input* v = member(object, name);
  if (!v || v->is_null() || v->is_structured()) return {};
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

bool disabled(const Input& entry) {
  const Input* v = member(entry, "disabled");
  return v && v->is_boolean() && v->get<bool>();
}

std::string componentEscape(std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); }

// The address of a request's "url": a string, or an object whose "raw" is
// used when present and is otherwise put together from its parts.
std::string requestUrl(const Input& url) {
  if (url.is_string()) return url.get<std::string>();
  if (!url.is_object()) return {};
  if (std::string raw = text(url, "raw"); !raw.empty()) return raw;
  auto joined = [&](const char* name, const char* sep) {
    const Input* v = member(url, name);
    if (!v) return std::string();
    if (v->is_string()) return v->get<std::string>();
    std::string out;
    if (!v->is_array()) return out;
    for (const Input& part : *v) {
      if (!out.empty()) out += sep;
      out += part.is_string() ? part.get<std::string>() : part.is_object() ? text(part, "value") : "";
    }
    return out;
  };
  std::string out;
  if (std::string protocol = text(url, "protocol"); !protocol.empty()) out = protocol + "://";
  out += joined("host", ".");
  if (std::string port = text(url, "port"); !port.empty()) out += ":" + port;
  if (std::string path = joined("path", "/"); !path.empty()) out += (path.front() == '/' ? "" : "/") + path;
  if (const Input* query = member(url, "query"); query && query->is_array()) {
    std::string q;
    for (const Input& pair : *query) {
      if (disabled(pair)) continue;
      q += (q.empty() ? "" : "&") + text(pair, "key") + "=" + text(pair, "value");
    }
    if (!q.empty()) out += "?" + q;
  }
  return out;
}

// Header lines "Name: value" of a request's "header" (a list of key/value
// entries, or one text of lines).
std::vector<std::pair<std::string, std::string>> requestHeaders(const Input& request) {
  std::vector<std::pair<std::string, std::string>> out;
  const Input* header = member(request, "header");
  if (!header) return out;
  if (header->is_string()) {
    for (const auto& line : http::ParseHeaderText(header->get<std::string>(), true)) out.emplace_back(line.name, line.value);
    return out;
  }
  if (!header->is_array()) return out;
  for (const Input& h : *header) {
    if (disabled(h)) continue;
    std::string name = text(h, "key");
    if (!name.empty()) out.emplace_back(std::move(name), text(h, "value"));
  }
  return out;
}

// The value of entry `key` in an auth list such as [{"key": "token", "value": "..."}].
std::string authValue(const Input& auth, const char* list, const char* key) {
  const Input* entries = member(auth, list);
  if (!entries) return {};
  if (entries->is_object()) return text(*entries, key);
  if (!entries->is_array()) return {};
  for (const Input& e : *entries) {
    if (text(e, "key") == key) return text(e, "value");
  }
  return {};
}

std::string base64(std::string_view in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Adds the Authorization line of a basic or bearer "auth"; notes any other kind.
void applyAuth(const Input& request, std::vector<std::pair<std::string, std::string>>& headers,
               std::vector<std::string>& notes, const std::string& label) {
  const Input* auth = member(request, "auth");
  if (!auth || !auth->is_object()) return;
  const std::string type = text(*auth, "type");
  if (type == "basic") {
    headers.emplace_back("Authorization", "Basic " + base64(authValue(*auth, "basic", "username") + ":" +
                                                            authValue(*auth, "basic", "password")));
  } else if (type == "bearer") {
    headers.emplace_back("Authorization", "Bearer " + authValue(*auth, "bearer", "token"));
  } else if (!type.empty() && type != "noauth" && type != "inherit") {
    notes.push_back(label + ": 认证方式 " + type + " 没有导入");
  }
}

// The workbench's body kind and texts for a request's "body".
struct BodyForm {
  std::string cy = "1";
  std::string ct;
  std::string bkv = "kvchuan";
  std::string parms;
};

bool isRawType(std::string_view type) {
  for (std::string_view t : kRawTypes) {
    if (t == type) return true;
  }
  return false;
}

std::string languageType(const Input& body) {
  const Input* options = member(body, "options");
  const Input* raw = options ? member(*options, "raw") : nullptr;
  const std::string language = raw ? text(*raw, "language") : "";
  if (language == "json") return "application/json";
  if (language == "xml") return "application/xml";
  if (language == "javascript") return "application/javascript";
  if (language == "html") return "text/html";
  return "text/plain";
}

// `content_type` is the value of the request's Content-Type line, empty for none.
BodyForm bodyForm(const Input& request, const std::string& content_type, std::vector<std::string>& notes,
                  const std::string& label) {
  BodyForm out;
  const Input* body = member(request, "body");
  if (!body || !body->is_object() || disabled(*body)) return out;
  const std::string mode = text(*body, "mode");
  if (mode == "raw" || mode == "graphql") {
    std::string type = content_type;
    if (mode == "graphql") {
      nlohmann::ordered_json q = nlohmann::ordered_json::object();
      const Input* gql = member(*body, "graphql");
      q["query"] = gql ? text(*gql, "query") : "";
      const std::string vars = gql ? text(*gql, "variables") : "";
      Input parsed = Input::parse(vars, nullptr, false);
      q["variables"] = parsed.is_discarded() || parsed.is_null() ? nlohmann::ordered_json::object()
                                                                 : nlohmann::ordered_json(parsed);
      out.parms = q.dump();
      if (type.empty()) type = "application/json";
    } else {
      out.parms = text(*body, "raw");
      if (type.empty()) type = languageType(*body);
    }
    const std::string bare(base::Trim(type.substr(0, type.find(';')), base::kAsciiSpace));
    if (base::EqualFoldAscii(bare, kFormType)) return out;  // url-encoded text: body kind 1
    out.cy = "2";
    out.ct = isRawType(base::ToLowerAscii(bare)) && bare.size() == base::Trim(type, base::kAsciiSpace).size()
                 ? base::ToLowerAscii(bare)
                 : "custom";
    out.bkv = out.ct;
    return out;
  }
  if (mode == "urlencoded" || mode == "formdata") {
    const Input* fields = member(*body, mode.c_str());
    const bool form_data = mode == "formdata";
    if (form_data) {
      out.cy = "3";
      out.bkv = "";
    }
    if (!fields || !fields->is_array()) return out;
    for (const Input& f : *fields) {
      if (disabled(f)) continue;
      const std::string key = text(f, "key");
      std::string piece;
      if (form_data && text(f, "type") == "file") {
        const Input* src = member(f, "src");
        std::string path = src && src->is_array() && !src->empty() && src->front().is_string()
                               ? src->front().get<std::string>()
                               : text(f, "src");
        piece = "@" + key + "=" + path;
        notes.push_back(label + ": 文件字段 " + key + " 需要重新上传");
      } else if (form_data) {
        piece = key + "=" + text(f, "value");
      } else {
        piece = componentEscape(key) + "=" + componentEscape(text(f, "value"));
      }
      out.parms += (out.parms.empty() ? "" : "&") + piece;
    }
    return out;
  }
  if (!mode.empty()) notes.push_back(label + ": 请求体类型 " + mode + " 没有导入");
  return out;
}

// One request item as a history record.
ImportedRequest importRequest(const Input& request_value, const std::string& label, std::vector<std::string>& notes) {
  Input request = request_value.is_string() ? Input{{"url", request_value}, {"method", "GET"}} : request_value;
  std::string method = text(request, "method");
  if (method.empty()) method = "GET";
  const Input* url_value = member(request, "url");
  const std::string url = url_value ? requestUrl(*url_value) : "";

  auto headers = requestHeaders(request);
  applyAuth(request, headers, notes, label);
  std::string content_type;
  for (auto& [name, value] : headers) {
    if (!base::EqualFoldAscii(name, "Content-Type")) continue;
    name = "Content-Type";  // only this spelling decides the type the workbench sends
    content_type = value;
  }
  const BodyForm body = bodyForm(request, content_type, notes, label);
  if (body.cy == "3") {
    std::erase_if(headers, [](const auto& h) { return h.first == "Content-Type"; });  // the boundary is the sender's
  }
  std::string header_text;
  store::HeaderMap sent;
  for (const auto& [name, value] : headers) {
    header_text += (header_text.empty() ? "" : "\n") + name + ":" + value;
    sent[http::CanonicalHeaderKey(name)].push_back(value);
  }

  ImportedRequest out;
  out.key = web::Md5(url + body.parms + header_text);  // address, parameters, cookie (none), proxy (none), headers
  store::OutData& r = out.record;
  r.Method = base::ToLowerAscii(method);
  r.Md5UUid = out.key;
  r.ReqHeader = std::move(sent);
  r.HeaderBase = {{"Method", base::ToUpperAscii(method)}, {"URL", url}};
  r.Base = {{"bkv", body.bkv},  {"ck", ""},         {"code", "utf8"},   {"cookcid", "area"},  {"ct", body.ct},
            {"cy", body.cy},    {"hcid", "area"},   {"header", header_text}, {"md5", out.key}, {"method", r.Method},
            {"newenv", "-1"},   {"parms", body.parms}, {"proxy", ""},   {"requrl", url}};
  return out;
}

struct Walk {
  CollectionImport& out;
  base::Status status = base::Status::Ok();
};

void walkItems(const Input& items, int depth, const std::string& folder, Walk& walk) {
  if (!walk.status.ok() || !items.is_array()) return;
  if (depth > kMaxFolderDepth) {
    walk.status = base::Err("文件夹嵌套超过 " + std::to_string(kMaxFolderDepth) + " 层");
    return;
  }
  for (const Input& item : items) {
    if (!walk.status.ok()) return;
    const std::string name = text(item, "name");
    const std::string label = folder.empty() ? name : folder + "/" + name;
    if (const Input* children = member(item, "item")) {
      walkItems(*children, depth + 1, label, walk);
      continue;
    }
    const Input* request = member(item, "request");
    if (!request || !(request->is_object() || request->is_string())) {
      walk.out.notes.push_back((label.empty() ? "(无名)" : label) + ": 没有请求，已跳过");
      continue;
    }
    if (walk.out.requests.size() >= kMaxCollectionRequests) {
      walk.status = base::Err("集合里的请求超过 " + std::to_string(kMaxCollectionRequests) + " 个");
      return;
    }
    walk.out.requests.push_back(importRequest(*request, label, walk.out.notes));
  }
}

Input parseJson(std::string_view text) { return Input::parse(text.begin(), text.end(), nullptr, false); }

// Header lines of a stored header text, values trimmed, names as written.
std::vector<http::HeaderLine> storedHeaders(const store::TextMap& base) {
  auto it = base.find("header");
  return it == base.end() ? std::vector<http::HeaderLine>{} : http::ParseHeaderText(it->second, true);
}

std::string baseText(const store::TextMap& base, const char* key) {
  auto it = base.find(key);
  return it == base.end() ? std::string() : it->second;
}

// The Content-Type the workbench sends for a stored request.
std::string sentContentType(const store::TextMap& base, const std::vector<http::HeaderLine>& lines) {
  std::string type;
  for (const auto& line : lines) {
    if (line.name == "Content-Type") type = line.value;
  }
  if (!type.empty()) return type;
  const std::string cy = baseText(base, "cy"), ct = baseText(base, "ct");
  if (cy == "2" && ct != "custom" && !ct.empty()) return ct;
  return kFormType;
}

base::Json exportRequest(const store::OutData& r) {
  const store::TextMap& b = r.Base;
  // The workbench puts "http://" in front of an address that does not begin
  // with "http" once its variables are in; one that begins with a variable
  // is left for the runner, which does the same.
  std::string url(base::Trim(baseText(b, "requrl"), base::kAsciiSpace));
  if (url.rfind("http", 0) != 0 && url.rfind("{{", 0) != 0) url = "http://" + url;
  std::string method = baseText(b, "method");
  if (method.empty()) method = r.Method;
  method = base::ToUpperAscii(method);
  const bool multipart = baseText(b, "cy") == "3";
  const auto lines = storedHeaders(b);

  base::Json header = base::Json::array();
  std::string cookie;
  for (const auto& line : lines) {
    if (base::EqualFoldAscii(line.name, "Cookie")) {
      cookie += (cookie.empty() ? "" : "; ") + line.value;
    } else if (!base::EqualFoldAscii(line.name, "Content-Type") && !base::EqualFoldAscii(line.name, "Content-Length")) {
      header.push_back({{"key", line.name}, {"value", line.value}});
    }
  }
  for (const auto& c : http::ParseCookieText(baseText(b, "ck"))) {
    cookie += (cookie.empty() ? "" : "; ") + c.name + "=" + c.value;
  }
  if (!cookie.empty()) header.push_back({{"key", "Cookie"}, {"value", cookie}});
  const std::string type = sentContentType(b, lines);
  if (!multipart) header.push_back({{"key", "Content-Type"}, {"value", type}});

  base::Json request = base::Json::object();
  request["method"] = method;
  request["header"] = std::move(header);
  const std::string parms = baseText(b, "parms");
  if (method != "GET" && method != "HEAD") {
    if (multipart) {
      base::Json fields = base::Json::array();
      std::string_view rest = parms;
      while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string name(piece.substr(0, eq)), value(piece.substr(eq + 1));
        if (name.front() == '@') {
          fields.push_back({{"key", name.substr(1)}, {"type", "file"}, {"src", value}});
        } else {
          fields.push_back({{"key", name}, {"value", value}, {"type", "text"}});
        }
      }
      request["body"] = {{"mode", "formdata"}, {"formdata", std::move(fields)}};
    } else {
      base::Json body = {{"mode", "raw"}, {"raw", parms}};
      if (base::ToLowerAscii(type).find("json") != std::string::npos) {
        body["options"] = {{"raw", {{"language", "json"}}}};
      }
      request["body"] = std::move(body);
    }
  }
  request["url"] = url;
  return {{"name", method + " " + url}, {"request", std::move(request)}};
}

}  // namespace

base::Result<CollectionImport> ParseCollection(std::string_view text_in) {
  const Input doc = parseJson(text_in);
  if (doc.is_discarded()) return base::Err("不是 JSON 文件");
  const Input* items = member(doc, "item");
  if (!items || !items->is_array()) return base::Err("不是集合文件：没有 item 列表");
  CollectionImport out;
  if (const Input* info = member(doc, "info")) out.name = text(*info, "name");
  Walk walk{out};
  walkItems(*items, 0, "", walk);
  if (!walk.status.ok()) return walk.status.error();
  if (const Input* vars = member(doc, "variable"); vars && vars->is_array() && !vars->empty()) {
    out.notes.push_back("集合变量没有导入，可以放进环境变量");
  }
  return out;
}

base::Result<EnvironmentFile> ParseEnvironment(std::string_view text_in) {
  const Input doc = parseJson(text_in);
  if (doc.is_discarded()) return base::Err("不是 JSON 文件");
  const Input* values = member(doc, "values");
  if (!values || !values->is_array()) return base::Err("不是环境文件：没有 values 列表");
  EnvironmentFile out;
  out.name = text(doc, "name");
  for (const Input& v : *values) {
    const Input* enabled = member(v, "enabled");
    if (enabled && enabled->is_boolean() && !enabled->get<bool>()) continue;
    std::string key = text(v, "key");
    if (key.empty()) continue;
    if (out.variables.size() >= kMaxCollectionRequests) return base::Err("环境变量太多");
    out.variables.emplace_back(std::move(key), text(v, "value"));
  }
  return out;
}

base::Json CollectionJson(std::string_view name, const std::vector<store::OutData>& records) {
  base::Json items = base::Json::array();
  for (const auto& r : records) items.push_back(exportRequest(r));
  base::Json info = {{"name", std::string(name)}, {"schema", kSchema}};
  return {{"info", std::move(info)}, {"item", std::move(items)}};
}

base::Json EnvironmentJson(std::string_view name, const std::map<std::string, std::string>& variables) {
  base::Json values = base::Json::array();
  for (const auto& [key, value] : variables) {
    values.push_back({{"key", key}, {"value", value}, {"type", "default"}, {"enabled", true}});
  }
  return {{"name", std::string(name)}, {"values", std::move(values)}};
}

}  // namespace wm::workbench
