// Types and values of the gob codec. A Type describes what a stream carries
// (built-in scalars, arrays, slices, maps, structs with named fields, and
// opaque values of types that marshal themselves, such as a time value in its
// binary form); a Value is a decoded or to-be-encoded datum of any such type.
// Struct values hold only the fields present in the stream (absent fields are
// zero), matched by name.
//
// Thread rules: Types are immutable once built and may be shared between
// threads; Values are plain data.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wm::store::gob {

enum class Kind {
  kBool,
  kInt,
  kUint,
  kFloat,
  kComplex,
  kBytes,
  kString,
  kInterface,
  kArray,
  kSlice,
  kMap,
  kStruct,
  kGobEncoder,        // marshals itself (GobEncode)
  kBinaryMarshaler,   // marshals itself (MarshalBinary)
  kTextMarshaler,     // marshals itself (MarshalText)
};

struct Type;
using TypeRef = std::shared_ptr<const Type>;

struct Type {
  Kind kind = Kind::kBool;
  std::string name;  // informational name sent with the type description
  TypeRef elem;      // array, slice, map
  TypeRef key;       // map
  int64_t len = 0;   // array
  std::vector<std::pair<std::string, TypeRef>> fields;  // struct

  static TypeRef Bool();
  static TypeRef Int();
  static TypeRef Uint();
  static TypeRef Float();
  static TypeRef Bytes();
  static TypeRef String();
  static TypeRef Slice(std::string name, TypeRef elem);
  // An array of len elements (a negative len makes a slice).
  static TypeRef Array(std::string name, TypeRef elem, int64_t len);
  static TypeRef Map(std::string name, TypeRef key, TypeRef elem);
  static TypeRef Struct(std::string name, std::vector<std::pair<std::string, TypeRef>> fields);
  static TypeRef Opaque(std::string name, Kind kind = Kind::kGobEncoder);

  bool IsBuiltin() const { return kind <= Kind::kInterface; }
  bool IsOpaque() const { return kind >= Kind::kGobEncoder; }
};

struct Value {
  enum class Tag { kNone, kBool, kInt, kUint, kFloat, kComplex, kBytes, kList, kMap, kStruct };
  Tag tag = Tag::kNone;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0, f2 = 0;
  std::string s;                                   // bytes, string, opaque marshalled form
  std::vector<Value> list;                         // array, slice
  std::vector<std::pair<Value, Value>> map;        // map entries in stream order
  std::vector<std::pair<std::string, Value>> fields;  // struct fields present

  // Defined out of line, where Value is complete: a map entry holds two Values,
  // and some compilers need the pair's type complete wherever these are made.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  static Value Bool(bool v) { Value x; x.tag = Tag::kBool; x.b = v; return x; }
  static Value Int(int64_t v) { Value x; x.tag = Tag::kInt; x.i = v; return x; }
  static Value Uint(uint64_t v) { Value x; x.tag = Tag::kUint; x.u = v; return x; }
  static Value Float(double v) { Value x; x.tag = Tag::kFloat; x.f = v; return x; }
  static Value Bytes(std::string v) { Value x; x.tag = Tag::kBytes; x.s = std::move(v); return x; }
  static Value List(std::vector<Value> v) { Value x; x.tag = Tag::kList; x.list = std::move(v); return x; }
  static Value Map() { Value x; x.tag = Tag::kMap; return x; }
  static Value Struct() { Value x; x.tag = Tag::kStruct; return x; }

  // The struct field named `name`, or nullptr when it was not in the stream.
  const Value* Field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  Value* Field(std::string_view name) {
    for (auto& [n, v] : fields) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  // True for the values a struct field leaves out: none, false, 0, "", empty list or map.
  bool IsZero() const;
};

}  // namespace wm::store::gob
