// WireBody: a Beast body type that writes a Response's body, whether it is a
// text, a slice of shared immutable bytes, or a range of a file streamed in
// chunks. Used only by the server session.
#pragma once

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/http_types.h"

namespace wm::net {

struct WireBody {
  struct value_type {
    ResponseBody body;
    std::string text;
  };

  static std::uint64_t size(const value_type& v) {
    return v.body.kind == ResponseBody::Kind::kText ? v.text.size() : v.body.length;
  }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& v) : v_(v) {}
    void init(boost::beast::error_code& ec) {
      ec = {};
      if (v_.body.kind != ResponseBody::Kind::kFile) return;
      if (!v_.body.file) {
        ec = boost::beast::error_code(EBADF, boost::system::generic_category());
        return;
      }
      pos_ = v_.body.offset;
      remaining_ = v_.body.length;
      buf_.resize(64 * 1024);
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      switch (v_.body.kind) {
        case ResponseBody::Kind::kText:
          if (done_ || v_.text.empty()) return boost::none;
          done_ = true;
          return {{boost::asio::buffer(v_.text), false}};
        case ResponseBody::Kind::kShared:
          if (done_ || v_.body.length == 0) return boost::none;
          done_ = true;
          return {{boost::asio::buffer(v_.body.shared->data() + v_.body.offset, v_.body.length), false}};
        case ResponseBody::Kind::kFile: {
          if (remaining_ == 0) return boost::none;
          const size_t want = remaining_ < buf_.size() ? size_t(remaining_) : buf_.size();
          const ssize_t n = ::pread(v_.body.file->fd(), buf_.data(), want, off_t(pos_));
          if (n <= 0) {
            ec = n == 0 ? boost::beast::error_code(boost::asio::error::eof)
                        : boost::beast::error_code(errno, boost::system::generic_category());
            return boost::none;
          }
          pos_ += uint64_t(n);
          remaining_ -= uint64_t(n);
          return {{boost::asio::buffer(buf_.data(), size_t(n)), remaining_ > 0}};
        }
      }
      return boost::none;
    }

   private:
    const value_type& v_;
    bool done_ = false;
    uint64_t pos_ = 0;
    uint64_t remaining_ = 0;
    std::vector<char> buf_;
  };
};

}  // namespace wm::net
