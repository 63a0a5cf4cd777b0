#include "files/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"
#include "net/multipart.h"
#include "web/reply.h"

namespace wm::files {
namespace {

constexpr const char* kUploadPage =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>上传</title>\n</head>\n<body>\n"
    "<form action=\"/tool/upload\" method=\"post\" enctype=\"multipart/form-data\">\n"
    "<label for=\"file\">上传图片</label>\n<input type=\"file\" name=\"file\" id=\"file\">\n"
    "<input type=\"submit\" value=\"上传图片\">\n</form>\n</body>\n</html>\n";

const char* kFolderError = "创建目录失败，请确定当前目录是否有权限操作：";

std::string errnoText(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + std::strerror(errno);
}

// Copies the spooled part into `target`. Returns "" or the error text.
std::string copyInto(const std::string& from, int out_fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errnoText("open", from);
  char buf[256 * 1024];
  std::string error;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      error = errnoText("read", from);
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out_fd, buf + done, size_t(n - done));
      if (w <= 0) {
        error = std::string("write: ") + std::strerror(errno);
        break;
      }
      done += w;
    }
    if (!error.empty()) break;
  }
  ::close(in);
  return error;
}

void storeInto(const std::string& folder, const net::Request& req, net::Response& res) {
  auto form = net::ParseMultipart(req);
  const net::MultipartPart* part = form ? form->File("file") : nullptr;
  if (!part) {
    web::Ajax(req, res, -1, std::string("读取文件失败") + (form ? "http: no such file" : form.message()));
    return;
  }
  auto exists = base::PathExists(folder);
  if (!exists) {
    web::Ajax(req, res, -2, kFolderError + exists.message());
    return;
  }
  if (!*exists && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    web::Ajax(req, res, -3, kFolderError + errnoText("mkdir", folder));
    return;
  }
  const std::string path = folder + StoredFileName(part->filename);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    web::Ajax(req, res, -4, kFolderError + errnoText("open", path));
    return;
  }
  const std::string error = copyInto(*part->file_path, fd);
  ::close(fd);
  if (!error.empty()) {
    web::Ajax(req, res, -5, "文件保存失败：" + error);
    return;
  }
  web::Ajax(req, res, 1, "上传成功", base::Json{{"path", path}});
}

}  // namespace

std::string StoredFileName(const std::string& client_name) {
  std::string name = client_name;
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty()) return client_name.empty() ? "." : "/";
  return name.substr(name.rfind('/') + 1);
}

void upload(const net::Request& req, net::Response& res) {
  if (req.method == "GET") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.text = kUploadPage;
    return;
  }
  storeInto("./upload/", req, res);
}

void supload(const net::Request& req, net::Response& res) { storeInto("./s/", req, res); }

}  // namespace wm::files
