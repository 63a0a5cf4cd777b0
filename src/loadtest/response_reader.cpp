#include "loadtest/response_reader.h"

#include <charconv>
#include <string_view>

#include "base/ascii.h"

namespace wm::loadtest {
namespace {

constexpr size_t kMaxHead = 64 << 10;
constexpr size_t kMaxLine = 4096;

// Blanks around a line's text, and the CR before its LF.
std::string_view trim(std::string_view s) { return base::TrimRight(base::TrimLeft(s), " \t\r"); }

// The last coding of a comma-separated list ("gzip, chunked" gives "chunked").
std::string_view lastCoding(std::string_view value) {
  const size_t comma = value.rfind(',');
  return trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

// Position just past the blank line ending a head ("\r\n\r\n" or "\n\n",
// whichever ends first), looking at line ends from `from` on; npos when
// there is none.
size_t headEnd(std::string_view head, size_t from) {
  for (size_t nl = head.find('\n', from); nl != std::string_view::npos; nl = head.find('\n', nl + 1)) {
    if (nl + 1 < head.size() && head[nl + 1] == '\n') return nl + 2;
    if (nl + 2 < head.size() && head[nl + 1] == '\r' && head[nl + 2] == '\n' && nl > 0 && head[nl - 1] == '\r') {
      return nl + 3;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void ResponseReader::Reset(bool head_request, bool decode, BodySink* keep) {
  inflate_.reset();
  state_ = State::kHead;
  head_request_ = head_request;
  decode_ = decode;
  keep_ = keep;
  head_.clear();
  status_ = 0;
  location_.clear();
  framing_ = Framing::kNone;
  remaining_ = 0;
  chunk_ = Chunk::kSize;
  line_.clear();
  body_bytes_ = 0;
  cut_ = false;
  fault_ = Fault::kNone;
  received_any_ = false;
  reusable_ = false;
}

ResponseReader::State ResponseReader::fail(Fault fault) {
  fault_ = fault;
  state_ = State::kError;
  return state_;
}

ResponseReader::State ResponseReader::Feed(const char* data, size_t len) {
  if (len > 0) received_any_ = true;
  while (len > 0 && (state_ == State::kHead || state_ == State::kBody)) {
    if (state_ == State::kHead) {
      if (head_.empty()) {
        // The usual case: the whole head came in this piece and is read
        // where it lies.
        const size_t end = headEnd(std::string_view(data, len), 0);
        if (end != std::string_view::npos) {
          state_ = parseHead(std::string_view(data, end));
          if (state_ == State::kError) fault_ = Fault::kMalformed;
          data += end;
          len -= end;
          continue;
        }
      }
      const size_t before = head_.size();
      head_.append(data, len);
      // The blank line may begin in the bytes received before.
      const size_t end = headEnd(head_, before >= 3 ? before - 3 : 0);
      if (end == std::string::npos) {
        if (head_.size() > kMaxHead) fail(Fault::kMalformed);
        return state_;
      }
      // Bytes of this call that follow the head are body (or the next head).
      const size_t used = end - before;
      data += used;
      len -= used;
      head_.resize(end);
      state_ = parseHead(head_);
      if (state_ == State::kError) fault_ = Fault::kMalformed;
      head_.clear();
      continue;
    }
    const size_t used = feedBody(data, len);
    data += used;
    len -= used;
  }
  return state_;
}

ResponseReader::State ResponseReader::End() {
  if (state_ == State::kBody && framing_ == Framing::kUntilClose) {
    reusable_ = false;
    finishBody();
  } else if (state_ == State::kHead) {
    fail(received_any_ ? Fault::kMalformed : Fault::kClosedEarly);
  } else if (state_ == State::kBody) {
    fail(Fault::kCutShort);
  }
  return state_;
}

ResponseReader::State ResponseReader::parseHead(std::string_view head) {
  const size_t eol = head.find('\n');
  std::string_view status_line = trim(head.substr(0, eol));
  if (status_line.substr(0, 5) != "HTTP/") return State::kError;
  const size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos || status_line.size() < sp + 4) return State::kError;
  long code = 0;
  const char* digits = status_line.data() + sp + 1;
  if (std::from_chars(digits, digits + 3, code).ptr != digits + 3 || code < 100) return State::kError;
  // Interim answers (100 Continue, 103 Early Hints) precede the real one.
  if (code < 200 && code != 101) return State::kHead;
  status_ = code;
  const bool http10 = status_line.substr(0, 8) == "HTTP/1.0";
  bool close = false, keep_alive = false;

  int64_t length = -1;
  bool chunked = false;
  std::string_view coding;
  for (size_t pos = eol + 1; pos < head.size();) {
    size_t next = head.find('\n', pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    pos = next + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (base::EqualFoldAscii(name, "Content-Length")) {
      int64_t n = 0;
      if (value.empty() || std::from_chars(value.data(), value.data() + value.size(), n).ptr != value.data() + value.size() ||
          n < 0 || (length >= 0 && n != length)) {
        return State::kError;
      }
      length = n;
    } else if (base::EqualFoldAscii(name, "Transfer-Encoding")) {
      chunked = base::EqualFoldAscii(lastCoding(value), "chunked");
    } else if (base::EqualFoldAscii(name, "Content-Encoding")) {
      coding = lastCoding(value);
    } else if (base::EqualFoldAscii(name, "Location")) {
      location_.assign(value);
    } else if (base::EqualFoldAscii(name, "Connection")) {
      if (base::EqualFoldAscii(value, "close")) close = true;
      if (base::EqualFoldAscii(value, "keep-alive")) keep_alive = true;
    }
  }

  if (head_request_ || code == 204 || code == 304) {
    framing_ = Framing::kNone;
  } else if (chunked) {
    framing_ = Framing::kChunked;
  } else if (length >= 0) {
    framing_ = Framing::kLength;
    remaining_ = length;
  } else {
    framing_ = Framing::kUntilClose;
  }
  reusable_ = framing_ != Framing::kUntilClose && !close && (!http10 || keep_alive) && code != 101;
  if (framing_ == Framing::kNone || (framing_ == Framing::kLength && remaining_ == 0)) {
    return State::kDone;
  }
  if (decode_) {
    std::optional<net::Framing> framing;
    if (base::EqualFoldAscii(coding, "gzip") || base::EqualFoldAscii(coding, "x-gzip")) framing = net::Framing::kGzip;
    if (base::EqualFoldAscii(coding, "deflate")) framing = net::Framing::kZlib;
    if (framing) {
      // One gzip member: bytes after it are ignored.
      inflate_.emplace(*framing, static_cast<size_t>(decoded_limit_), /*all_members=*/false);
      if (inflate_->state() != net::InflateStream::State::kRunning) return State::kError;
    }
  }
  return State::kBody;
}

size_t ResponseReader::feedBody(const char* data, size_t len) {
  switch (framing_) {
    case Framing::kChunked:
      return feedChunked(data, len);
    case Framing::kLength: {
      const size_t take = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(len)));
      deliver(data, take);
      remaining_ -= static_cast<int64_t>(take);
      if (remaining_ == 0 && state_ == State::kBody) finishBody();
      return take;
    }
    case Framing::kUntilClose:
      deliver(data, len);
      return len;
    case Framing::kNone:
      break;
  }
  return len;
}

size_t ResponseReader::feedChunked(const char* data, size_t len) {
  size_t used = 0;
  while (used < len && state_ == State::kBody) {
    if (chunk_ == Chunk::kData) {
      const size_t take = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(len - used)));
      deliver(data + used, take);
      used += take;
      remaining_ -= static_cast<int64_t>(take);
      if (remaining_ == 0) chunk_ = Chunk::kDataEnd;
      continue;
    }
    // The other parts are lines: gather one.
    const char c = data[used++];
    if (c != '\n') {
      line_.push_back(c);
      if (line_.size() > kMaxLine) fail(Fault::kMalformed);
      continue;
    }
    std::string_view line = trim(line_);
    if (chunk_ == Chunk::kSize) {
      line = line.substr(0, line.find(';'));
      line = trim(line);
      uint64_t size = 0;
      const auto r = std::from_chars(line.data(), line.data() + line.size(), size, 16);
      if (line.empty() || r.ptr != line.data() + line.size() || size > (uint64_t{1} << 62)) {
        fail(Fault::kMalformed);
      } else if (size == 0) {
        chunk_ = Chunk::kTrailer;
      } else {
        remaining_ = static_cast<int64_t>(size);
        chunk_ = Chunk::kData;
      }
    } else if (chunk_ == Chunk::kDataEnd) {
      if (!line.empty()) fail(Fault::kMalformed);
      chunk_ = Chunk::kSize;
    } else if (line.empty()) {  // the blank line after the trailers
      finishBody();
    }
    line_.clear();
  }
  return used;
}

void ResponseReader::deliver(const char* data, size_t len) {
  if (len == 0) return;
  auto take = [this](std::string_view piece) {
    body_bytes_ += static_cast<int64_t>(piece.size());
    if (keep_) keep_->Append(piece.data(), piece.size());
  };
  if (!inflate_) return take(std::string_view(data, len));
  // Bytes after the end of the compressed stream are ignored by the decoder.
  switch (inflate_->Feed(std::string_view(data, len), take)) {
    case net::InflateStream::State::kOverLimit:
      // The decoded body outgrows the limit: the response ends here, and the
      // rest of it stays on the connection.
      cut_ = true;
      reusable_ = false;
      finishBody();
      break;
    case net::InflateStream::State::kCorrupt:
      fail(Fault::kMalformed);
      break;
    case net::InflateStream::State::kRunning:
    case net::InflateStream::State::kComplete:
      break;
  }
}

void ResponseReader::finishBody() {
  inflate_.reset();
  state_ = State::kDone;
}

}  // namespace wm::loadtest
