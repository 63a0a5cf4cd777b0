#include "files/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/go_json.h"
#include "base/paths.h"
#include "base/unique_fd.h"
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
  const base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errnoText("open", from);
  char buf[256 * 1024];
  std::string error;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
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
  return error;
}

// Creates or truncates the regular file at `path` for writing. Returns the
// descriptor, or an empty one with errno set. A name the reply could not state as it is
// stored (a NUL byte ends the name early; invalid UTF-8 is replaced in JSON)
// fails with EINVAL. A symbolic link is not followed, so no name writes
// outside its folder; a named pipe or device already there fails instead of
// blocking the caller.
base::UniqueFd openTarget(const std::string& path) {
  if (path.find('\0') != std::string::npos || base::ValidUtf8(path) != path) {
    errno = EINVAL;
    return {};
  }
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
  if (!fd) return {};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd.reset();
    errno = EINVAL;
    return {};
  }
  if (::ftruncate(fd.get(), 0) != 0 || ::fcntl(fd.get(), F_SETFL, 0) != 0) {
    const int saved = errno;
    fd.reset();
    errno = saved;
    return {};
  }
  return fd;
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
  base::UniqueFd fd = openTarget(path);
  if (!fd) {
    web::Ajax(req, res, -4, kFolderError + errnoText("open", path));
    return;
  }
  const std::string error = copyInto(*part->file_path, fd.get());
  fd.reset();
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
