#include "store/gob/decoder.h"

#include <map>
#include <memory>
#include <vector>

#include "store/gob/wire.h"

namespace wm::store::gob {

namespace {

constexpr int kMaxDepth = 100;

struct WireInfo {
  Kind kind = Kind::kStruct;
  std::string name;
  TypeId elem = 0, key = 0;
  int64_t len = 0;
  std::vector<std::pair<std::string, TypeId>> fields;
};

using Types = std::map<TypeId, WireInfo>;

// The length of the type-description messages at the start of a stream (0
// when there are none or the framing is broken: the decoder then reports it).
size_t typePrefixLength(std::string_view stream) {
  Reader r(stream);
  size_t end = 0;
  while (true) {
    uint64_t n;
    std::string_view msg;
    if (!r.Uint(&n) || n == 0 || n > r.remaining() || !r.Bytes(static_cast<size_t>(n), &msg)) return 0;
    Reader m(msg);
    int64_t id;
    if (!m.Int(&id) || id >= 0) return end;
    end = r.pos();
  }
}

// Records of one type carry the same type descriptions, byte for byte: each
// thread keeps the last ones it parsed, keyed by their bytes.
struct TypeCache {
  std::string prefix;
  std::shared_ptr<const Types> types;
};

class StreamDecoder {
 public:
  base::Result<Value> Run(std::string_view stream) {
    thread_local TypeCache cache;
    Reader r(stream);
    const size_t prefix = typePrefixLength(stream);
    std::string_view skipped;
    if (prefix > 0 && cache.types && std::string_view(cache.prefix) == stream.substr(0, prefix)) {
      types_ = cache.types.get();
      (void)r.Bytes(prefix, &skipped);
    }
    base::Result<Value> v = run(r);
    if (v.ok() && prefix > 0 && types_ == &own_) {
      cache.prefix.assign(stream.substr(0, prefix));
      cache.types = std::make_shared<const Types>(std::move(own_));
    }
    return v;
  }

 private:
  base::Result<Value> run(Reader& r) {
    while (true) {
      uint64_t n;
      std::string_view msg;
      if (!r.Uint(&n) || n == 0 || n > r.remaining() || !r.Bytes(static_cast<size_t>(n), &msg)) {
        return base::Err("gob: unexpected EOF");
      }
      Reader m(msg);
      int64_t id;
      if (!m.Int(&id) || id == 0) return base::Err("gob: corrupted data: bad type id");
      if (id < 0) {
        if (!readWireType(m, -id)) return base::Err(error_);
        continue;
      }
      Value v;
      bool ok;
      auto it = types_->find(id);
      if (it != types_->end() && it->second.kind == Kind::kStruct) {
        ok = structBody(m, it->second, &v, 0);
      } else {
        uint64_t delta;
        ok = m.Uint(&delta) && delta == 0;
        if (!ok) error_ = "gob: corrupted data: non-zero delta for singleton";
        ok = ok && value(m, id, &v, 0);
      }
      if (!ok) return base::Err(error_.empty() ? "gob: corrupted data" : error_);
      return v;
    }
  }

  bool fail(const char* what) {
    if (error_.empty()) error_ = std::string("gob: ") + what;
    return false;
  }

  // Reads a struct record of the type-description schema, calling fn(field) for each field present.
  template <typename Fn>
  bool record(Reader& r, int max_field, Fn fn) {
    int64_t field = -1;
    while (true) {
      uint64_t delta;
      if (!r.Uint(&delta)) return fail("truncated type description");
      if (delta == 0) return true;
      if (delta > static_cast<uint64_t>(max_field + 1)) return fail("bad field in type description");
      field += static_cast<int64_t>(delta);
      if (field > max_field || !fn(static_cast<int>(field))) return fail("bad field in type description");
    }
  }

  bool commonType(Reader& r, WireInfo* info) {
    return record(r, 1, [&](int f) {
      if (f == 0) return r.String(&info->name);
      int64_t ignored;
      return r.Int(&ignored);
    });
  }

  bool typeId(Reader& r, TypeId* out) { return r.Int(out) && *out > 0; }

  bool readWireType(Reader& r, TypeId id) {
    if (id < kFirstUserId) return fail("redefinition of a built-in type");
    WireInfo info;
    int kinds = 0;
    bool ok = record(r, 6, [&](int wf) {
      ++kinds;
      switch (wf) {
        case 0:
          info.kind = Kind::kArray;
          return record(r, 2, [&](int f) {
            if (f == 0) return commonType(r, &info);
            if (f == 1) return typeId(r, &info.elem);
            return r.Int(&info.len) && info.len >= 0;
          });
        case 1:
          info.kind = Kind::kSlice;
          return record(r, 1, [&](int f) { return f == 0 ? commonType(r, &info) : typeId(r, &info.elem); });
        case 2:
          info.kind = Kind::kStruct;
          return record(r, 1, [&](int f) {
            if (f == 0) return commonType(r, &info);
            uint64_t n;
            if (!r.Uint(&n) || n > r.remaining()) return false;
            for (uint64_t i = 0; i < n; ++i) {
              std::pair<std::string, TypeId> field;
              bool fo = record(r, 1, [&](int ff) { return ff == 0 ? r.String(&field.first) : typeId(r, &field.second); });
              if (!fo) return false;
              info.fields.push_back(std::move(field));
            }
            return true;
          });
        case 3:
          info.kind = Kind::kMap;
          return record(r, 2, [&](int f) {
            if (f == 0) return commonType(r, &info);
            return typeId(r, f == 1 ? &info.key : &info.elem);
          });
        default:
          info.kind = static_cast<Kind>(static_cast<int>(Kind::kGobEncoder) + (wf - 4));
          return record(r, 0, [&](int) { return commonType(r, &info); });
      }
    });
    if (!ok) return fail("malformed type description");
    if (kinds != 1) return fail("type description with no or several kinds");
    if (types_ != &own_) return fail("type description after the value's types");
    own_[id] = std::move(info);
    return true;
  }

  bool structBody(Reader& r, const WireInfo& info, Value* out, int depth) {
    *out = Value::Struct();
    out->fields.reserve(info.fields.size());
    int64_t field = -1;
    while (true) {
      uint64_t delta;
      if (!r.Uint(&delta)) return fail("truncated struct");
      if (delta == 0) return true;
      if (delta > info.fields.size()) return fail("field number out of range");
      field += static_cast<int64_t>(delta);
      if (field >= static_cast<int64_t>(info.fields.size())) return fail("field number out of range");
      const auto& [name, fid] = info.fields[static_cast<size_t>(field)];
      // Decoded in place: a Value is large, and moving one costs.
      out->fields.emplace_back(name, Value());
      if (!value(r, fid, &out->fields.back().second, depth + 1)) return false;
    }
  }

  bool value(Reader& r, TypeId id, Value* out, int depth) {
    if (depth > kMaxDepth) return fail("value nested too deep");
    switch (id) {
      case kBoolId: {
        uint64_t u;
        if (!r.Uint(&u) || u > 1) return fail("bad bool");
        *out = Value::Bool(u == 1);
        return true;
      }
      case kIntId: {
        int64_t i;
        if (!r.Int(&i)) return fail("truncated int");
        *out = Value::Int(i);
        return true;
      }
      case kUintId: {
        uint64_t u;
        if (!r.Uint(&u)) return fail("truncated uint");
        *out = Value::Uint(u);
        return true;
      }
      case kFloatId: {
        double f;
        if (!r.Float(&f)) return fail("truncated float");
        *out = Value::Float(f);
        return true;
      }
      case kComplexId: {
        Value v;
        v.tag = Value::Tag::kComplex;
        if (!r.Float(&v.f) || !r.Float(&v.f2)) return fail("truncated complex");
        *out = v;
        return true;
      }
      case kBytesId:
      case kStringId:
        out->tag = Value::Tag::kBytes;
        return r.String(&out->s) || fail("truncated string");
      case kInterfaceId:
        return fail("interface values are not supported");
      default:
        break;
    }
    auto it = types_->find(id);
    if (it == types_->end()) return fail("unknown type id");
    const WireInfo& info = it->second;
    switch (info.kind) {
      case Kind::kArray:
      case Kind::kSlice: {
        uint64_t n;
        if (!r.Uint(&n) || n > r.remaining()) return fail("bad element count");
        if (info.kind == Kind::kArray && static_cast<int64_t>(n) != info.len) return fail("array length mismatch");
        out->tag = Value::Tag::kList;
        out->list.resize(static_cast<size_t>(n));
        for (Value& e : out->list) {
          if (!value(r, info.elem, &e, depth + 1)) return false;
        }
        return true;
      }
      case Kind::kMap: {
        uint64_t n;
        if (!r.Uint(&n) || n > r.remaining()) return fail("bad map count");
        out->tag = Value::Tag::kMap;
        out->map.resize(static_cast<size_t>(n));
        for (auto& [k, e] : out->map) {
          if (!value(r, info.key, &k, depth + 1) || !value(r, info.elem, &e, depth + 1)) return false;
        }
        return true;
      }
      case Kind::kStruct:
        return structBody(r, info, out, depth);
      default:  // self-marshalled: a byte string
        out->tag = Value::Tag::kBytes;
        return r.String(&out->s) || fail("truncated marshalled value");
    }
  }

  Types own_;                   // the types this stream describes
  const Types* types_ = &own_;  // or those of an earlier stream with the same descriptions
  std::string error_;
};

}  // namespace

base::Result<Value> Decode(std::string_view stream) { return StreamDecoder().Run(stream); }

}  // namespace wm::store::gob
