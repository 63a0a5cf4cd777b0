#include "net/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace wm::net {

std::string DecodedTooLarge(size_t limit) {
  return "decoded body larger than " + std::to_string(limit >> 20) + " MiB (" + std::to_string(limit) +
         " bytes), decoding stopped";
}

bool PlausibleHeader(Framing framing, std::string_view body) {
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  if (framing == Framing::kGzip) {
    // Magic, method 8, no reserved flag bits; the rest of the header is
    // checked by the decoder itself and counts as corrupt data.
    return body.size() >= 10 && b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 && (b[3] & 0xe0) == 0;
  }
  if (framing == Framing::kZlib) {
    return body.size() >= 2 && (b[0] & 0x0f) == 8 && (b[0] >> 4) <= 7 && ((b[0] << 8) | b[1]) % 31 == 0 &&
           (b[1] & 0x20) == 0;  // no preset dictionary: HTTP bodies never carry one
  }
  return true;
}

void AppendWithin(std::string& out, std::string_view piece, size_t limit) {
  const size_t need = out.size() + piece.size();
  if (need > out.capacity()) {
    const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    out.reserve(std::max(need, std::min(cap, std::max<size_t>(2 * out.capacity(), 4096))));
  }
  out.append(piece);
}

namespace {
constexpr size_t kGzipHeaderSize = 10;  // what PlausibleHeader needs to judge a gzip header
}  // namespace

InflateStream::InflateStream(Framing framing, size_t limit, bool all_members)
    : limit_(limit), all_members_(all_members && framing == Framing::kGzip) {
  const int bits = framing == Framing::kGzip ? 16 + MAX_WBITS : framing == Framing::kZlib ? MAX_WBITS : -MAX_WBITS;
  started_ = inflateInit2(&z_, bits) == Z_OK;
  if (!started_) {
    state_ = State::kCorrupt;
    error_ = "cannot start decoder";
  }
}

InflateStream::~InflateStream() {
  if (started_) inflateEnd(&z_);
}

InflateStream::State InflateStream::Feed(std::string_view in, const Sink& sink) {
  while (state_ == State::kRunning) {
    if (!between_members_) {
      if (in.empty()) break;
      in = decodeMember(in, sink);
      continue;
    }
    // The member before ended: another follows only behind a gzip header.
    const size_t take = std::min(kGzipHeaderSize - next_header_.size(), in.size());
    next_header_.append(in.substr(0, take));
    in.remove_prefix(take);
    if (next_header_.size() < kGzipHeaderSize) break;  // the input is used up
    if (!PlausibleHeader(Framing::kGzip, next_header_)) {
      state_ = State::kComplete;
      break;
    }
    inflateReset(&z_);
    between_members_ = false;
    const std::string header = std::exchange(next_header_, std::string());
    // A member is longer than its header, so none ends inside these bytes.
    next_header_ = decodeMember(header, sink);
  }
  return state_;
}

// Decodes `in` until it is used up or the current member or the stream ends.
// Returns the bytes after a gzip member that may be followed by another.
std::string_view InflateStream::decodeMember(std::string_view in, const Sink& sink) {
  char buf[kInflateStep];
  bool output_waiting = false;  // the last call filled the buffer: zlib may hold more
  while (state_ == State::kRunning) {
    if (z_.avail_in == 0 && !in.empty()) {
      // Input goes in by pieces that fit zlib's 32-bit counters.
      const size_t n = std::min<size_t>(in.size(), UINT_MAX);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z_.avail_in = static_cast<uInt>(n);
      in.remove_prefix(n);
    } else if (z_.avail_in == 0 && !output_waiting) {
      return {};  // everything given is decoded
    }
    // One byte past the limit tells "more would follow" from "exactly full".
    const size_t left = limit_ - produced_;
    const size_t room = left == SIZE_MAX ? left : left + 1;
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(std::min(sizeof buf, room));
    const uInt offered = z_.avail_out;
    const uInt had_in = z_.avail_in;
    const int rc = inflate(&z_, Z_SYNC_FLUSH);
    const size_t got = offered - z_.avail_out;
    const bool progress = got > 0 || z_.avail_in != had_in;
    output_waiting = z_.avail_out == 0;
    const size_t keep = std::min(got, left);
    if (keep > 0) sink(std::string_view(buf, keep));
    produced_ += keep;
    if (keep < got) {
      state_ = State::kOverLimit;
      break;
    }
    if (rc == Z_STREAM_END) {
      // What zlib did not take is followed directly by the rest of `in`.
      const std::string_view rest(reinterpret_cast<const char*>(z_.next_in), z_.avail_in + in.size());
      z_.avail_in = 0;
      if (all_members_) {
        between_members_ = true;
        return rest;
      }
      state_ = State::kComplete;
      break;
    }
    // Z_BUF_ERROR without progress: the input given so far is used up.
    if (rc == Z_OK || (rc == Z_BUF_ERROR && (progress || z_.avail_in == 0))) continue;
    state_ = State::kCorrupt;
    error_ = rc == Z_BUF_ERROR ? "decoder stalled" : z_.msg ? z_.msg : "invalid data";
  }
  return {};
}

Inflated::End InflateStream::Finish() const {
  switch (state_) {
    case State::kRunning:
      return between_members_ ? Inflated::End::kComplete : Inflated::End::kTruncated;
    case State::kComplete:
      return Inflated::End::kComplete;
    case State::kCorrupt:
      return Inflated::End::kCorrupt;
    case State::kOverLimit:
      break;
  }
  return Inflated::End::kOverLimit;
}

Inflated Inflate(Framing framing, std::string_view in, size_t limit, bool all_members) {
  Inflated out;
  InflateStream stream(framing, limit, all_members);
  stream.Feed(in, [&](std::string_view piece) { AppendWithin(out.data, piece, limit); });
  out.end = stream.Finish();
  out.error = stream.error();
  return out;
}

}  // namespace wm::net
