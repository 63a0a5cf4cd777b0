// Records of the workspace store and their stored form. Each record is kept
// as one complete gob stream (type description, then the value); decoding
// matches fields by name, so the field names below are part of the file format.
// Empty fields are left out of the stream.
//
//   OutData  one history entry: a sent request and its response
//   EnvName  one environment (Id = its sequence number)
//   Project  one project (Id = its sequence number)
//   Doc      one document group (Id = its full key "doc_<project>_<n>")
//
// Thread rules: plain data and stateless functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wm::store {

// One cookie with the standard attributes. `Expires` holds the time value in
// its binary marshalled form (empty for the zero time).
struct Cookie {
  std::string Name;
  std::string Value;
  std::string Path;
  std::string Domain;
  std::string Expires;
  std::string RawExpires;
  int64_t MaxAge = 0;
  bool Secure = false;
  bool HttpOnly = false;
  int64_t SameSite = 0;
  std::string Raw;
  std::vector<std::string> Unparsed;

  bool operator==(const Cookie&) const = default;
};

using HeaderMap = std::map<std::string, std::vector<std::string>>;
using TextMap = std::map<std::string, std::string>;

struct OutData {
  std::string Response;
  HeaderMap ReqHeader;
  HeaderMap ResHeader;
  TextMap HeaderBase;
  std::vector<store::Cookie> Cookie;
  std::string Method;
  std::string Uuid;
  std::string Md5UUid;
  TextMap Base;

  bool operator==(const OutData&) const = default;
};

struct EnvName {
  int64_t Id = 0;
  std::string Name;
  bool operator==(const EnvName&) const = default;
};

struct Project {
  int64_t Id = 0;
  std::string Name;
  bool operator==(const Project&) const = default;
};

struct Doc {
  std::string Id;
  std::string Name;
  bool operator==(const Doc&) const = default;
};

// Encode: the record's stream bytes, or the encoder's error.
base::Result<std::string> Encode(const OutData& r);
base::Result<std::string> Encode(const EnvName& r);
base::Result<std::string> Encode(const Project& r);
base::Result<std::string> Encode(const Doc& r);

// Decode: fills *out (reset first) from stream bytes; returns the decoder's error
// for bytes that are not a stream of a compatible record.
base::Status Decode(std::string_view bytes, OutData* out);
base::Status Decode(std::string_view bytes, EnvName* out);
base::Status Decode(std::string_view bytes, Project* out);
base::Status Decode(std::string_view bytes, Doc* out);

// itob: an unsigned 64-bit number as 8 bytes, most significant first.
std::string itob(uint64_t v);

}  // namespace wm::store
