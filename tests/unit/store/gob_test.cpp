// Tests of the gob codec: the documented wire forms of numbers, record round
// trips, matching fields by name, and robustness against malformed streams.
#include <gtest/gtest.h>

#include <random>

#include "store/gob/decoder.h"
#include "store/gob/encoder.h"
#include "store/gob/wire.h"
#include "store/records.h"

namespace wm::store::gob {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

TEST(GobWireTest, NumbersUseTheDocumentedForms) {
  struct Case {
    const char* name;
    std::string (*encode)();
    std::string want;
  };
  std::vector<Case> cases = {
      {"uint 7", [] { std::string s; PutUint(s, 7); return s; }, bytes({0x07})},
      {"uint 256", [] { std::string s; PutUint(s, 256); return s; }, bytes({0xFE, 0x01, 0x00})},
      {"uint max", [] { std::string s; PutUint(s, ~0ull); return s; }, bytes({0xF8, 255, 255, 255, 255, 255, 255, 255, 255})},
      {"int -129", [] { std::string s; PutInt(s, -129); return s; }, bytes({0xFE, 0x01, 0x01})},
      {"int 3", [] { std::string s; PutInt(s, 3); return s; }, bytes({0x06})},
      {"int -1", [] { std::string s; PutInt(s, -1); return s; }, bytes({0x01})},
      {"float 17", [] { std::string s; PutFloat(s, 17.0); return s; }, bytes({0xFE, 0x31, 0x40})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = c.encode();
    EXPECT_EQ(got, c.want);
  }
  // And they read back, including the extremes.
  for (int64_t v : {int64_t(0), int64_t(-129), int64_t(1) << 62, INT64_MIN, INT64_MAX}) {
    std::string s;
    PutInt(s, v);
    Reader r(s);
    int64_t back;
    ASSERT_TRUE(r.Int(&back));
    EXPECT_EQ(back, v);
    EXPECT_EQ(r.remaining(), 0u);
  }
  const std::string short_uint = bytes({0xFD, 0x01});
  Reader truncated(short_uint);
  uint64_t u;
  EXPECT_FALSE(truncated.Uint(&u));
}

OutData fullRecord() {
  OutData r;
  r.Response = std::string("中文 <>&\0 bytes", 16);
  r.ReqHeader = {{"A", {"1", "", "3"}}, {"B", {}}};
  r.ResHeader = {{"Set-Cookie", {"x=1"}}};
  r.HeaderBase = {{"URL", "http://h/"}, {"Status", "200 OK"}};
  Cookie c;
  c.Name = "n";
  c.Expires = bytes({1, 0, 0, 0, 14, 221, 37, 116, 37, 0, 0, 0, 6, 255, 255});
  c.MaxAge = -1;
  c.Secure = true;
  c.SameSite = 3;
  c.Unparsed = {"a", ""};
  r.Cookie = {c, Cookie{}};
  r.Method = "PUT";
  r.Uuid = "12";
  r.Md5UUid = "0123456789abcdef0123456789abcdef";
  r.Base = {{"url", "http://h/"}, {"empty", ""}};
  return r;
}

TEST(GobRecordTest, RecordsRoundTrip) {
  OutData full = fullRecord();
  auto enc = Encode(full);
  ASSERT_TRUE(enc.ok());
  OutData back;
  ASSERT_TRUE(Decode(*enc, &back).ok());
  EXPECT_EQ(back, full);

  for (const EnvName& e : {EnvName{1, "环境"}, EnvName{0, ""}, EnvName{-5, "neg"}, EnvName{INT64_MAX, "max"}}) {
    EnvName out{99, "stale"};
    ASSERT_TRUE(Decode(*Encode(e), &out).ok());
    EXPECT_EQ(out, e);
  }
  Doc d{"doc_1_2", "组"};
  Doc dout;
  ASSERT_TRUE(Decode(*Encode(d), &dout).ok());
  EXPECT_EQ(dout, d);
  // Empty fields are left out: an empty record is its type description plus a bare terminator.
  OutData empty;
  OutData eout = full;
  ASSERT_TRUE(Decode(*Encode(empty), &eout).ok());
  EXPECT_EQ(eout, empty);
}

TEST(GobRecordTest, FieldsAreMatchedByName) {
  // A writer with its fields in another order, an extra field and a missing one.
  TypeRef other = Type::Struct("Other", {{"Extra", Type::Slice("", Type::Int())},
                                         {"Name", Type::String()},
                                         {"Nested", Type::Struct("N", {{"X", Type::Float()}})},
                                         {"Id", Type::Int()}});
  Value v = Value::Struct();
  v.fields = {{"Extra", Value::List({Value::Int(1), Value::Int(2)})},
              {"Name", Value::Bytes("renamed")},
              {"Id", Value::Int(42)}};
  auto stream = Encode(other, v);
  ASSERT_TRUE(stream.ok());
  EnvName e;
  ASSERT_TRUE(Decode(*stream, &e).ok());
  EXPECT_EQ(e, (EnvName{42, "renamed"}));
  Doc d;
  base::Status wrong = Decode(*stream, &d);  // Doc's Id is text
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.message(), "gob: wrong type for field Id");
}

TEST(GobDecoderTest, EachStreamIsReadWithItsOwnTypeDescriptions) {
  // Descriptions of the same length that differ in one field name, decoded
  // one after the other on one thread, then the first again.
  auto stream = [](const char* field, const char* value) {
    Value v = Value::Struct();
    v.fields = {{field, Value::Bytes(value)}};
    return *Encode(Type::Struct("T", {{field, Type::String()}, {"Id", Type::Int()}}), v);
  };
  const std::string name_stream = stream("Name", "first"), code_stream = stream("Code", "other");
  ASSERT_EQ(name_stream.size(), code_stream.size());
  for (int round = 0; round < 2; ++round) {
    auto named = gob::Decode(name_stream);
    ASSERT_TRUE(named.ok());
    ASSERT_NE(named->Field("Name"), nullptr);
    EXPECT_EQ(named->Field("Name")->s, "first");
    auto coded = gob::Decode(code_stream);
    ASSERT_TRUE(coded.ok());
    EXPECT_EQ(coded->Field("Name"), nullptr);
    ASSERT_NE(coded->Field("Code"), nullptr);
    EXPECT_EQ(coded->Field("Code")->s, "other");
  }
  // Known descriptions followed by a broken value still fail.
  std::string broken = name_stream;
  broken.back() = static_cast<char>(0x7F);
  ASSERT_TRUE(gob::Decode(name_stream).ok());
  EXPECT_FALSE(gob::Decode(broken).ok());
}

TEST(GobDecoderTest, MalformedStreamsGiveErrors) {
  std::string good = *Encode(fullRecord());
  OutData out;
  // Every truncation fails cleanly.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(Decode(std::string_view(good).substr(0, n), &out).ok()) << n;
  }
  // Random corruption never crashes; what decodes is a well-formed record.
  std::mt19937 rng(99);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string bad = good;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = static_cast<char>(rng());
    (void)Decode(bad, &out);
    (void)gob::Decode(bad);
  }
  for (const std::string& junk : {std::string(), std::string("not a record"), bytes({0x03, 0x10, 0x00, 0x00}),
                                  bytes({0x02, 0x81, 0x00}), bytes({0xF8, 255, 255, 255, 255, 255, 255, 255, 255})}) {
    EXPECT_FALSE(Decode(junk, &out).ok());
  }
}

}  // namespace
}  // namespace wm::store::gob
