#include "store/gob/encoder.h"

#include <map>
#include <set>

#include "store/gob/wire.h"

namespace wm::store::gob {

namespace {

class StreamEncoder {
 public:
  base::Result<std::string> Run(const TypeRef& type, const Value& value) {
    assign(type);
    send(type);
    std::string msg;
    PutInt(msg, idOf(*type));
    if (type->kind == Kind::kStruct) {
      if (value.tag != Value::Tag::kStruct && value.tag != Value::Tag::kNone) return base::Err("gob: value is not a struct");
      structBody(msg, *type, value);
    } else {
      PutUint(msg, 0);  // singleton field delta
      encodeValue(msg, *type, value);
    }
    if (!error_.empty()) return base::Err(error_);
    frame(msg);
    return std::move(out_);
  }

 private:
  TypeId idOf(const Type& t) const {
    switch (t.kind) {
      case Kind::kBool: return kBoolId;
      case Kind::kInt: return kIntId;
      case Kind::kUint: return kUintId;
      case Kind::kFloat: return kFloatId;
      case Kind::kComplex: return kComplexId;
      case Kind::kBytes: return kBytesId;
      case Kind::kString: return kStringId;
      case Kind::kInterface: return kInterfaceId;
      default: {
        auto it = ids_.find(&t);
        return it == ids_.end() ? 0 : it->second;
      }
    }
  }

  // Type ids in the order Go hands them out: a struct takes its id before its
  // fields' types, arrays, slices and maps after their element types.
  void assign(const TypeRef& t) {
    if (t->IsBuiltin() || ids_.count(t.get()) != 0) return;
    switch (t->kind) {
      case Kind::kStruct:
        ids_[t.get()] = next_++;
        for (const auto& f : t->fields) assign(f.second);
        break;
      case Kind::kArray:
      case Kind::kSlice:
        assign(t->elem);
        ids_[t.get()] = next_++;
        break;
      case Kind::kMap:
        assign(t->key);
        assign(t->elem);
        ids_[t.get()] = next_++;
        break;
      default:
        ids_[t.get()] = next_++;
    }
  }

  void frame(const std::string& msg) {
    PutUint(out_, msg.size());
    out_ += msg;
  }

  void commonType(std::string& m, const Type& t) {
    int last = -1;
    if (!t.name.empty()) {
      PutUint(m, 1);
      PutString(m, t.name);
      last = 0;
    }
    PutUint(m, static_cast<uint64_t>(1 - last));
    PutInt(m, idOf(t));
    PutUint(m, 0);
  }

  // One description message, then the descriptions of the component types.
  void send(const TypeRef& t) {
    if (t->IsBuiltin() || sent_.count(t.get()) != 0) return;
    sent_.insert(t.get());
    std::string m;
    PutInt(m, -idOf(*t));
    switch (t->kind) {
      case Kind::kArray:
        PutUint(m, 1);
        PutUint(m, 1);
        commonType(m, *t);
        PutUint(m, 1);
        PutInt(m, idOf(*t->elem));
        if (t->len != 0) {
          PutUint(m, 1);
          PutInt(m, t->len);
        }
        break;
      case Kind::kSlice:
        PutUint(m, 2);
        PutUint(m, 1);
        commonType(m, *t);
        PutUint(m, 1);
        PutInt(m, idOf(*t->elem));
        break;
      case Kind::kStruct:
        PutUint(m, 3);
        PutUint(m, 1);
        commonType(m, *t);
        if (!t->fields.empty()) {
          PutUint(m, 1);
          PutUint(m, t->fields.size());
          for (const auto& [name, ft] : t->fields) {
            PutUint(m, 1);
            PutString(m, name);
            PutUint(m, 1);
            PutInt(m, idOf(*ft));
            PutUint(m, 0);
          }
        }
        break;
      case Kind::kMap:
        PutUint(m, 4);
        PutUint(m, 1);
        commonType(m, *t);
        PutUint(m, 1);
        PutInt(m, idOf(*t->key));
        PutUint(m, 1);
        PutInt(m, idOf(*t->elem));
        break;
      default:  // the three self-marshalling kinds, wire fields 4, 5 and 6
        PutUint(m, 5 + static_cast<uint64_t>(static_cast<int>(t->kind) - static_cast<int>(Kind::kGobEncoder)));
        PutUint(m, 1);
        commonType(m, *t);
        break;
    }
    PutUint(m, 0);  // end of the inner type record
    PutUint(m, 0);  // end of the wire type
    frame(m);
    switch (t->kind) {
      case Kind::kStruct:
        for (const auto& f : t->fields) send(f.second);
        break;
      case Kind::kArray:
      case Kind::kSlice:
        send(t->elem);
        break;
      case Kind::kMap:
        send(t->key);
        send(t->elem);
        break;
      default:
        break;
    }
  }

  bool expect(const Value& v, Value::Tag tag, const Type& t) {
    if (v.tag == tag || v.tag == Value::Tag::kNone) return true;
    error_ = "gob: value does not match type " + t.name;
    return false;
  }

  void structBody(std::string& m, const Type& t, const Value& v) {
    int last = -1;
    for (size_t i = 0; i < t.fields.size(); ++i) {
      const auto& [name, ft] = t.fields[i];
      const Value* fv = v.Field(name);
      if (ft->kind == Kind::kStruct) {
        static const Value kEmpty = Value::Struct();
        if (fv == nullptr) fv = &kEmpty;
      } else if (fv == nullptr || fv->IsZero()) {
        continue;
      }
      PutUint(m, static_cast<uint64_t>(static_cast<int>(i) - last));
      last = static_cast<int>(i);
      encodeValue(m, *ft, *fv);
    }
    PutUint(m, 0);
  }

  void encodeValue(std::string& m, const Type& t, const Value& v) {
    switch (t.kind) {
      case Kind::kBool:
        if (expect(v, Value::Tag::kBool, t)) PutUint(m, v.b ? 1 : 0);
        break;
      case Kind::kInt:
        if (expect(v, Value::Tag::kInt, t)) PutInt(m, v.i);
        break;
      case Kind::kUint:
        if (expect(v, Value::Tag::kUint, t)) PutUint(m, v.u);
        break;
      case Kind::kFloat:
        if (expect(v, Value::Tag::kFloat, t)) PutFloat(m, v.f);
        break;
      case Kind::kComplex:
        if (expect(v, Value::Tag::kComplex, t)) {
          PutFloat(m, v.f);
          PutFloat(m, v.f2);
        }
        break;
      case Kind::kBytes:
      case Kind::kString:
      case Kind::kGobEncoder:
      case Kind::kBinaryMarshaler:
      case Kind::kTextMarshaler:
        if (expect(v, Value::Tag::kBytes, t)) PutString(m, v.s);
        break;
      case Kind::kInterface:
        error_ = "gob: interface values are not supported";
        break;
      case Kind::kArray:
        if (!expect(v, Value::Tag::kList, t)) break;
        if (static_cast<int64_t>(v.list.size()) != t.len) {
          error_ = "gob: array length mismatch";
          break;
        }
        [[fallthrough]];
      case Kind::kSlice:
        if (!expect(v, Value::Tag::kList, t)) break;
        PutUint(m, v.list.size());
        for (const Value& e : v.list) encodeValue(m, *t.elem, e);
        break;
      case Kind::kMap:
        if (!expect(v, Value::Tag::kMap, t)) break;
        PutUint(m, v.map.size());
        for (const auto& [k, e] : v.map) {
          encodeValue(m, *t.key, k);
          encodeValue(m, *t.elem, e);
        }
        break;
      case Kind::kStruct:
        if (expect(v, Value::Tag::kStruct, t)) structBody(m, t, v);
        break;
    }
  }

  std::map<const Type*, TypeId> ids_;
  std::set<const Type*> sent_;
  TypeId next_ = kFirstUserId;
  std::string out_;
  std::string error_;
};

}  // namespace

base::Result<std::string> Encode(const TypeRef& type, const Value& value) {
  return StreamEncoder().Run(type, value);
}

}  // namespace wm::store::gob
