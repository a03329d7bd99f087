// The strict JSON reader and the writers.
#include <gtest/gtest.h>

#include <array>

#include "ravlen/json.h"

namespace ravlen::json {
namespace {

TEST(JsonStrict, AcceptsOneDocumentWithJsonWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"{} \t\r\n", true},
      {" [1, 2] ", true},
      {"{}x", false},
      {"{} {}", false},
      {"\xef\xbb\xbf{}", false},  // byte-order mark
      {"", false},
      {"{\"a\":1,\"a\":1}", false},                // repeated key, even with equal values
      {"{\"a\":{\"b\":1},\"c\":{\"b\":2}}", true},  // same key in different objects
      {"{\"a\":[{\"k\":1,\"k\":2}]}", false},        // nested repeat
      {"{\"s\":\"\xc3\"}", false},                  // invalid UTF-8
      {"{\"a\":1,}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict(c.text).ok(), c.ok) << c.text;
  // The message names the repeated key, so the fault can be found in a long document.
  auto dup = parse_strict("{\"x\":1,\"x\":2}");
  EXPECT_EQ(dup.error().text(), "duplicate field `x`");
}

TEST(JsonStrict, RefusesNestingDeeperThanTheLimit) {
  // Wraps a 1 in `depth` arrays or objects. An object needs a key before each inner value, hence
  // the longer opening text.
  auto nested = [](int depth, char open, char close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open == '{' ? "{\"k\":" : "[";
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    // The limit itself is still accepted and one level more is refused. Both bracket kinds are
    // tried, so arrays and objects must each count towards the depth.
    EXPECT_TRUE(parse_strict(nested(kMaxDepth, open, close)).ok()) << open;
    auto deep = parse_strict(nested(kMaxDepth + 1, open, close));
    ASSERT_FALSE(deep.ok()) << open;
    EXPECT_EQ(deep.error().text(), "nested too deeply");
  }
  // Refused as soon as the limit is passed, however long the rest is.
  EXPECT_EQ(parse_strict(std::string(50'000'000, '[')).error().text(), "nested too deeply");
}

TEST(JsonStrict, IntegerAndFloatKindsStayApart) {
  // Parsing has to succeed here, as its result is dereferenced at once; the refusals below come
  // from the typed getters.
  auto read_u32 = [](const char* t) { return get_u32(*parse_strict(t)); };
  EXPECT_EQ(*read_u32("30"), 30u);
  EXPECT_EQ(*read_u32("4294967295"), 4294967295u);
  // 4294967296 is 2^32, one past the largest value.
  EXPECT_FALSE(read_u32("4294967296").ok());
  EXPECT_FALSE(read_u32("-1").ok());
  // 30.0 and 3e1 both equal 30 but are written as floats, and the getter goes by the written kind,
  // not the value.
  EXPECT_FALSE(read_u32("30.0").ok());
  EXPECT_FALSE(read_u32("3e1").ok());
  EXPECT_EQ(*get_u64(*parse_strict("18446744073709551615")), 18446744073709551615ull);
  // 2^64 is still valid JSON, so it parses; it only fails to fit the requested type.
  EXPECT_FALSE(get_u64(*parse_strict("18446744073709551616")).ok());
  EXPECT_EQ(*get_i64(*parse_strict("-9223372036854775808")), INT64_MIN);
  EXPECT_FALSE(get_i64(*parse_strict("9223372036854775808")).ok());
  EXPECT_FALSE(get_i64(*parse_strict("null")).ok());
  EXPECT_FALSE(get_string(*parse_strict("1")).ok());
  EXPECT_FALSE(get_bool(*parse_strict("0")).ok());
}

TEST(JsonNames, StringOrOneMemberObjectWithNull) {
  constexpr std::array<std::string_view, 3> names = {"system", "en", "ru"};
  struct Case {
    const char* text;
    int index;  // -1: error
  } cases[] = {
      {"\"en\"", 1},          {"{\"ru\":null}", 2}, {"\"EN\"", -1},  {"\"de\"", -1},
      {"{\"en\":1}", -1},     {"{\"en\":null,\"ru\":null}", -1},    {"{}", -1},
      {"1", -1},              {"null", -1},         {"[\"en\"]", -1},
  };
  for (const auto& c : cases) {
    // The result is the position in `names`, so reordering that list changes what callers get.
    // Matching is case-sensitive, and the object form needs exactly one member whose value is
    // null.
    auto r = read_name(*parse_strict(c.text), names);
    if (c.index < 0)
      EXPECT_FALSE(r.ok()) << c.text;
    else
      EXPECT_EQ(*r, static_cast<size_t>(c.index)) << c.text;
  }
  EXPECT_EQ(read_name(Json("de"), names).error().text(),
            "unknown variant `de`, expected one of `system`, `en`, `ru`");
}

TEST(JsonWrite, CompactAndPrettyFormsKeepOrderAndEscapes) {
  Json j = Json::object();
  j["z"] = "q\"\\\b\f\n\r\t\x01 пеликан";
  j["a"] = nullptr;
  j["n"] = Json::object();
  j["n"]["k"] = -5;
  // Members come out in the order they were added, z before a, not sorted.
  EXPECT_EQ(dump(j), "{\"z\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001 пеликан\",\"a\":null,\"n\":{\"k\":-5}}");
  EXPECT_EQ(dump_pretty(j),
            "{\n  \"z\": \"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001 пеликан\",\n  \"a\": null,\n  \"n\": {\n    \"k\": -5\n  }\n}");
  EXPECT_EQ(dump(Json("\x1f")), "\"\\u001f\"");
}

}  // namespace
}  // namespace ravlen::json
