#include "store/gob/types.h"

namespace wm::store::gob {

namespace {
TypeRef scalar(Kind k, const char* name) {
  auto t = std::make_shared<Type>();
  t->kind = k;
  t->name = name;
  return t;
}
}  // namespace

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

TypeRef Type::Bool() { static const TypeRef t = scalar(Kind::kBool, "bool"); return t; }
TypeRef Type::Int() { static const TypeRef t = scalar(Kind::kInt, "int"); return t; }
TypeRef Type::Uint() { static const TypeRef t = scalar(Kind::kUint, "uint"); return t; }
TypeRef Type::Float() { static const TypeRef t = scalar(Kind::kFloat, "float"); return t; }
TypeRef Type::Bytes() { static const TypeRef t = scalar(Kind::kBytes, "bytes"); return t; }
TypeRef Type::String() { static const TypeRef t = scalar(Kind::kString, "string"); return t; }

TypeRef Type::Slice(std::string name, TypeRef elem) { return Array(std::move(name), std::move(elem), -1); }

TypeRef Type::Array(std::string name, TypeRef elem, int64_t len) {
  auto t = std::make_shared<Type>();
  t->kind = len < 0 ? Kind::kSlice : Kind::kArray;
  t->name = std::move(name);
  t->elem = std::move(elem);
  t->len = len < 0 ? 0 : len;
  return t;
}

TypeRef Type::Map(std::string name, TypeRef key, TypeRef elem) {
  auto t = Array(std::move(name), std::move(elem), -1);
  auto m = std::make_shared<Type>(*t);
  m->kind = Kind::kMap;
  m->key = std::move(key);
  return m;
}

TypeRef Type::Struct(std::string name, std::vector<std::pair<std::string, TypeRef>> fields) {
  auto t = std::make_shared<Type>();
  t->kind = Kind::kStruct;
  t->name = std::move(name);
  t->fields = std::move(fields);
  return t;
}

TypeRef Type::Opaque(std::string name, Kind kind) {
  auto t = std::make_shared<Type>();
  t->kind = kind;
  t->name = std::move(name);
  return t;
}

bool Value::IsZero() const {
  switch (tag) {
    case Tag::kNone: return true;
    case Tag::kBool: return !b;
    case Tag::kInt: return i == 0;
    case Tag::kUint: return u == 0;
    case Tag::kFloat: return f == 0;
    case Tag::kComplex: return f == 0 && f2 == 0;
    case Tag::kBytes: return s.empty();
    case Tag::kList: return list.empty();
    case Tag::kMap: return map.empty();
    case Tag::kStruct: return false;  // nested structs are always sent
  }
  return true;
}

}  // namespace wm::store::gob
