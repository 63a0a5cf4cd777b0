#include "store/records.h"

#include <type_traits>

#include "store/gob/decoder.h"
#include "store/gob/encoder.h"

namespace wm::store {

namespace {

using gob::Type;
using gob::TypeRef;
using gob::Value;

// The record types, described with the names and shapes the Go toolchain uses
// for the same declarations, so both sides exchange identical descriptions.
struct Schema {
  TypeRef strings = Type::Slice("", Type::String());
  TypeRef header = Type::Map("map[string][]string", Type::String(), strings);
  TypeRef text_map = Type::Map("map[string]string", Type::String(), Type::String());
  TypeRef time = Type::Opaque("Time");
  // Go describes the element of a list of cookie pointers without a type name.
  TypeRef cookie = Type::Struct("", {{"Name", Type::String()},
                                     {"Value", Type::String()},
                                     {"Path", Type::String()},
                                     {"Domain", Type::String()},
                                     {"Expires", time},
                                     {"RawExpires", Type::String()},
                                     {"MaxAge", Type::Int()},
                                     {"Secure", Type::Bool()},
                                     {"HttpOnly", Type::Bool()},
                                     {"SameSite", Type::Int()},
                                     {"Raw", Type::String()},
                                     {"Unparsed", strings}});
  TypeRef cookies = Type::Slice("[]*http.Cookie", cookie);
  TypeRef out_data = Type::Struct("OutData", {{"Response", Type::String()},
                                              {"ReqHeader", header},
                                              {"ResHeader", header},
                                              {"HeaderBase", text_map},
                                              {"Cookie", cookies},
                                              {"Method", Type::String()},
                                              {"Uuid", Type::String()},
                                              {"Md5UUid", Type::String()},
                                              {"Base", text_map}});
  TypeRef env_name = Type::Struct("EnvName", {{"Id", Type::Int()}, {"Name", Type::String()}});
  TypeRef project = Type::Struct("Project", {{"Id", Type::Int()}, {"Name", Type::String()}});
  TypeRef doc = Type::Struct("Doc", {{"Id", Type::String()}, {"Name", Type::String()}});
};

const Schema& schema() {
  static const Schema s;
  return s;
}

Value text(const std::string& s) { return Value::Bytes(s); }

Value textList(const std::vector<std::string>& v) {
  Value out = Value::List({});
  for (const auto& s : v) out.list.push_back(text(s));
  return out;
}

Value headerValue(const HeaderMap& m) {
  Value out = Value::Map();
  for (const auto& [k, v] : m) out.map.emplace_back(text(k), textList(v));
  return out;
}

Value textMapValue(const TextMap& m) {
  Value out = Value::Map();
  for (const auto& [k, v] : m) out.map.emplace_back(text(k), text(v));
  return out;
}

Value cookieValue(const Cookie& c) {
  Value v = Value::Struct();
  v.fields = {{"Name", text(c.Name)},     {"Value", text(c.Value)},         {"Path", text(c.Path)},
              {"Domain", text(c.Domain)}, {"Expires", text(c.Expires)},     {"RawExpires", text(c.RawExpires)},
              {"MaxAge", Value::Int(c.MaxAge)}, {"Secure", Value::Bool(c.Secure)}, {"HttpOnly", Value::Bool(c.HttpOnly)},
              {"SameSite", Value::Int(c.SameSite)}, {"Raw", text(c.Raw)}, {"Unparsed", textList(c.Unparsed)}};
  return v;
}

// ---- decoding helpers: a present field of the wrong shape is an error ----

// Takes the fields out of a decoded struct: texts and lists are moved, so
// the struct is left hollow.
class Fields {
 public:
  explicit Fields(Value& v) : v_(v) {}

  bool Text(const char* name, std::string* out) {
    Value* f = v_.Field(name);
    if (f == nullptr) return true;
    if (f->tag != Value::Tag::kBytes) return bad(name);
    *out = std::move(f->s);
    return true;
  }
  bool Int(const char* name, int64_t* out) {
    const Value* f = v_.Field(name);
    if (f == nullptr) return true;
    if (f->tag == Value::Tag::kInt) *out = f->i;
    else if (f->tag == Value::Tag::kUint) *out = static_cast<int64_t>(f->u);
    else return bad(name);
    return true;
  }
  bool Bool(const char* name, bool* out) {
    const Value* f = v_.Field(name);
    if (f == nullptr) return true;
    if (f->tag != Value::Tag::kBool) return bad(name);
    *out = f->b;
    return true;
  }
  bool TextList(const char* name, std::vector<std::string>* out) {
    Value* f = v_.Field(name);
    return f == nullptr || textList(*f, out) || bad(name);
  }
  bool Header(const char* name, HeaderMap* out) {
    Value* f = v_.Field(name);
    if (f == nullptr) return true;
    if (f->tag != Value::Tag::kMap) return bad(name);
    for (auto& [k, v] : f->map) {
      std::vector<std::string> list;
      if (k.tag != Value::Tag::kBytes || !textList(v, &list)) return bad(name);
      (*out)[std::move(k.s)] = std::move(list);
    }
    return true;
  }
  bool Map(const char* name, TextMap* out) {
    Value* f = v_.Field(name);
    if (f == nullptr) return true;
    if (f->tag != Value::Tag::kMap) return bad(name);
    for (auto& [k, v] : f->map) {
      if (k.tag != Value::Tag::kBytes || v.tag != Value::Tag::kBytes) return bad(name);
      (*out)[std::move(k.s)] = std::move(v.s);
    }
    return true;
  }
  Value* Raw(const char* name) { return v_.Field(name); }
  bool bad(const char* name) {
    error_ = std::string("gob: wrong type for field ") + name;
    return false;
  }
  base::Status status() const { return error_.empty() ? base::Status::Ok() : base::Status(base::Err(error_)); }

 private:
  static bool textList(Value& v, std::vector<std::string>* out) {
    if (v.tag != Value::Tag::kList) return false;
    out->reserve(v.list.size());
    for (auto& e : v.list) {
      if (e.tag != Value::Tag::kBytes) return false;
      out->push_back(std::move(e.s));
    }
    return true;
  }

  Value& v_;
  std::string error_;
};

base::Result<Value> decodeStruct(std::string_view bytes) {
  auto v = gob::Decode(bytes);
  if (!v.ok()) return v;
  if (v->tag != Value::Tag::kStruct) return base::Err("gob: type mismatch: record is not a struct");
  return v;
}

template <typename R>
base::Status decodeIdName(std::string_view bytes, R* out) {
  *out = R{};
  auto v = decodeStruct(bytes);
  if (!v.ok()) return v.error();
  Fields f(*v);
  bool ok;
  if constexpr (std::is_same_v<std::decay_t<decltype(out->Id)>, std::string>) {
    ok = f.Text("Id", &out->Id);
  } else {
    ok = f.Int("Id", &out->Id);
  }
  if (ok) f.Text("Name", &out->Name);
  return f.status();
}

template <typename R>
base::Result<std::string> encodeIdName(const TypeRef& type, const R& r) {
  Value v = Value::Struct();
  if constexpr (std::is_same_v<std::decay_t<decltype(r.Id)>, std::string>) {
    v.fields.emplace_back("Id", text(r.Id));
  } else {
    v.fields.emplace_back("Id", Value::Int(r.Id));
  }
  v.fields.emplace_back("Name", text(r.Name));
  return gob::Encode(type, v);
}

}  // namespace

base::Result<std::string> Encode(const OutData& r) {
  Value v = Value::Struct();
  Value cookies = Value::List({});
  for (const auto& c : r.Cookie) cookies.list.push_back(cookieValue(c));
  v.fields = {{"Response", text(r.Response)},     {"ReqHeader", headerValue(r.ReqHeader)},
              {"ResHeader", headerValue(r.ResHeader)}, {"HeaderBase", textMapValue(r.HeaderBase)},
              {"Cookie", std::move(cookies)},     {"Method", text(r.Method)},
              {"Uuid", text(r.Uuid)},             {"Md5UUid", text(r.Md5UUid)},
              {"Base", textMapValue(r.Base)}};
  return gob::Encode(schema().out_data, v);
}

base::Result<std::string> Encode(const EnvName& r) { return encodeIdName(schema().env_name, r); }
base::Result<std::string> Encode(const Project& r) { return encodeIdName(schema().project, r); }
base::Result<std::string> Encode(const Doc& r) { return encodeIdName(schema().doc, r); }

base::Status Decode(std::string_view bytes, OutData* out) {
  *out = OutData{};
  auto v = decodeStruct(bytes);
  if (!v.ok()) return v.error();
  Fields f(*v);
  bool ok = f.Text("Response", &out->Response) && f.Header("ReqHeader", &out->ReqHeader) &&
            f.Header("ResHeader", &out->ResHeader) && f.Map("HeaderBase", &out->HeaderBase) &&
            f.Text("Method", &out->Method) && f.Text("Uuid", &out->Uuid) && f.Text("Md5UUid", &out->Md5UUid) &&
            f.Map("Base", &out->Base);
  if (ok) {
    if (Value* cs = f.Raw("Cookie"); cs != nullptr) {
      if (cs->tag != Value::Tag::kList) return base::Err("gob: wrong type for field Cookie");
      for (Value& cv : cs->list) {
        if (cv.tag != Value::Tag::kStruct) return base::Err("gob: wrong type for field Cookie");
        Fields cf(cv);
        Cookie c;
        bool cok = cf.Text("Name", &c.Name) && cf.Text("Value", &c.Value) && cf.Text("Path", &c.Path) &&
                   cf.Text("Domain", &c.Domain) && cf.Text("Expires", &c.Expires) &&
                   cf.Text("RawExpires", &c.RawExpires) && cf.Int("MaxAge", &c.MaxAge) &&
                   cf.Bool("Secure", &c.Secure) && cf.Bool("HttpOnly", &c.HttpOnly) &&
                   cf.Int("SameSite", &c.SameSite) && cf.Text("Raw", &c.Raw) && cf.TextList("Unparsed", &c.Unparsed);
        if (!cok) return cf.status();
        out->Cookie.push_back(std::move(c));
      }
    }
  }
  return f.status();
}

base::Status Decode(std::string_view bytes, EnvName* out) { return decodeIdName(bytes, out); }
base::Status Decode(std::string_view bytes, Project* out) { return decodeIdName(bytes, out); }
base::Status Decode(std::string_view bytes, Doc* out) { return decodeIdName(bytes, out); }

std::string itob(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return out;
}

}  // namespace wm::store
