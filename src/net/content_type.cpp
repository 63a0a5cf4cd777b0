#include "net/content_type.h"

#include <unordered_map>

#include "base/ascii.h"

namespace wm::net {

std::string TypeByExtension(std::string_view file_name) {
  static const std::unordered_map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".md", "text/markdown; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},   {".csv", "text/csv; charset=utf-8"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".svg", "image/svg+xml"},             {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},               {".avif", "image/avif"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                  {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"}, {".pdf", "application/pdf"},
      {".zip", "application/zip"},           {".gz", "application/gzip"},
      {".tar", "application/x-tar"},         {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},                 {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},                {".wav", "audio/wav"},
      {".swf", "application/x-shockwave-flash"}, {".map", "application/json"},
      {".xap", "application/x-silverlight-app"}, {".apk", "application/vnd.android.package-archive"},
  };
  const auto slash = file_name.rfind('/');
  const auto leaf = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = leaf.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = base::ToLowerAscii(leaf.substr(dot));
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string() : it->second;
}

std::string SniffContentType(std::string_view body) {
  body = body.substr(0, 512);
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' ||
                             body[i] == '\r' || body[i] == '\f'))
    ++i;
  const std::string_view rest = body.substr(i);
  auto startsWithTag = [&](std::string_view tag) {
    if (rest.size() <= tag.size()) return false;
    for (size_t k = 0; k < tag.size(); ++k)
      if (base::UpperAscii(rest[k]) != tag[k]) return false;
    const char after = rest[tag.size()];
    return after == ' ' || after == '>';
  };
  static constexpr std::string_view kHtmlTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
      "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto tag : kHtmlTags)
    if (startsWithTag(tag)) return "text/html; charset=utf-8";
  if (rest.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  if (body.substr(0, 5) == "%PDF-") return "application/pdf";
  if (body.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";
  if (body.substr(0, 4) == "GIF8") return "image/gif";
  if (body.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  for (unsigned char c : body) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace wm::net
