/*
 * Pins down the JSON layer from both ends: text is parsed into a generic value or read straight
 * into a record, and records are written back either directly or through a generic value. The
 * records declared first describe their fields through json_record functions, and the tests then
 * run them through both routes. The two routes must agree on the data but differ on purpose in key
 * order and in error texts, since only reading from text can give a line and column. Many
 * expectations are exact strings, so a change of wording, number format or position counting shows
 * up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/json.h"
#include "core/json_record.h"

namespace mvl {
namespace {

// ---------------------------------------------------------------------------
// Records used by the tests

enum class Mode { kwel, agent, off };
// The unnamed pointer parameter carries no value; it only selects the function for this type. The
// words serve for writing and reading, and an unknown word is answered with the list in this
// order.
constexpr auto json_enum(Mode*) {
  return json::enum_words<Mode>({{Mode::kwel, "kwel"}, {Mode::agent, "agent"}, {Mode::off, "off"}});
}

struct NoteReceipt {
  std::string kind;
  std::string project;
  std::string note;
  std::string trashed;
  std::optional<std::string> column;
  std::optional<std::string> line;
  std::optional<std::string> file;
  std::optional<std::string> hash;
};
constexpr auto json_record(NoteReceipt*) {
  using R = NoteReceipt;
  using namespace json::fields;
  // The order of the fields matters twice: it is the order of keys in a direct write and the
  // meaning of each position when the record is read from an array. The name given first appears
  // in errors such as "expected struct NoteReceipt". A nullable field is written as null when it
  // is empty, and may be absent on reading.
  return record("NoteReceipt", required("kind", &R::kind), required("project", &R::project),
                required("note", &R::note), required("trashed", &R::trashed),
                nullable("column", &R::column), nullable("line", &R::line),
                nullable("file", &R::file), nullable("hash", &R::hash));
}

struct BlockerReceipt {
  std::string project;
  std::string line;
  bool created = false;
  bool newline_added = false;
};
constexpr auto json_record(BlockerReceipt*) {
  using R = BlockerReceipt;
  using namespace json::fields;
  // Since newline_added has a default, input without it is accepted and leaves it false, whereas a
  // missing created is an error.
  return record("BlockerReceipt", required("project", &R::project), required("line", &R::line),
                required("created", &R::created), defaulted("newline_added", &R::newline_added));
}

// One field of every kind and presence.
struct Sample {
  std::uint32_t id = 0;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  // This initializer is also the value used when the key is absent from the input.
  std::uint64_t hours = 24;
  std::string root;
  std::int64_t team_id = 0;
  Mode mode = Mode::off;
  std::optional<double> score;
  std::map<std::string, std::int32_t> counts;
  std::pair<std::string, bool> flag;
  std::vector<std::uint8_t> bytes;
  std::filesystem::path path;
  json::Value extra;
};
constexpr auto json_record(Sample*) {
  using R = Sample;
  using namespace json::fields;
  // The presence kinds differ in what is written: omitted drops an empty title, omit_empty drops
  // an empty tags list, while nullable and defaulted fields are written even when they hold
  // nothing. The root default comes from a function, so it differs from the member's own empty
  // string. The alias is accepted on reading only; writing uses team_id.
  return record("Sample", required("id", &R::id), omitted("title", &R::title),
                omit_empty("tags", &R::tags), defaulted("hours", &R::hours),
                defaulted("root", &R::root, [] { return std::string("/default/root"); }),
                required("team_id", &R::team_id).alias("teamId"), defaulted("mode", &R::mode),
                nullable("score", &R::score), defaulted("counts", &R::counts),
                defaulted("flag", &R::flag), defaulted("bytes", &R::bytes),
                defaulted("path", &R::path), defaulted("extra", &R::extra));
}

struct Nested {
  std::vector<BlockerReceipt> items;
  std::optional<NoteReceipt> note;
};
constexpr auto json_record(Nested*) {
  using namespace json::fields;
  return record("Nested", required("items", &Nested::items), nullable("note", &Nested::note));
}

// A value with its own lenient reading: "high", anything else is low.
enum class Level { low, high };

// Leaves title, tags and score empty, so that one write shows two dropped keys and one null. The
// counts and extra keys are added out of order to show the sorting, and the bytes are the two ends
// of the u8 range.
Sample full_sample() {
  Sample s;
  s.id = 7;
  s.root = "/r";
  s.team_id = -3;
  s.mode = Mode::agent;
  s.counts = {{"b", 2}, {"a", -1}};
  s.flag = {"x", true};
  s.bytes = {0, 255};
  s.path = "/tmp/a b";
  s.extra = json::Value::object();
  s.extra["z"] = 1;
  s.extra["a"] = json::Value::array({true});
  return s;
}

// Returns a marker instead of an empty string on success, so input that is wrongly accepted shows
// up plainly in the failed comparison. This route reads the record directly from text, so its
// errors end with a position.
template <typename T>
std::string read_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r.ok() ? "<ok>" : r.error();
}

// Takes the route through a generic value, where the position is already lost. The prefix keeps a
// syntax error in the test's own input from passing for an error of the record reader.
template <typename T>
std::string read_value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return "<parse> " + v.error();
  auto r = json::read_value<T>(*v);
  return r.ok() ? "<ok>" : r.error();
}

std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  return r.ok() ? "<ok>" : r.error();
}

}  // namespace
}  // namespace mvl

// An explicit specialization has to stand in a namespace that encloses the template, which the
// unnamed one does not, so that namespace is closed before this and reopened after it. It must
// also come before the first use of the codec for Level. Only the conversions to and from a
// generic value are written here; the base builds the text reading and writing on them.
template <>
struct mvl::json::Codec<mvl::Level>
    : mvl::json::CodecViaValue<mvl::Level, mvl::json::Codec<mvl::Level>> {
  static Value to_json(Level v) { return v == Level::high ? "high" : "low"; }
  static bool from_json(const Value& v, Level& out, ValueReader&) {
    // The type is tested before get, which would throw for a value that is not a string.
    // Everything else, including numbers and objects, becomes low, so this codec reports no error.
    out = v.is_string() && v.get<std::string>() == "high" ? Level::high : Level::low;
    return true;
  }
};

namespace mvl {
namespace {

// ---------------------------------------------------------------------------
// Parser

TEST(JsonParse, SyntaxErrorsCarryTextAndPosition) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[true, fals]", "expected ident at line 1 column 12"},
      {"{\n  \"a\": 1,\n  \"b\": x\n}", "expected value at line 3 column 8"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(parse_error(text), error) << text;
}

TEST(JsonParse, StrictRefusesRepeatedKeyLenientKeepsLast) {
  // The error is raised once the second key has been read, at its closing quote: column 10 here.
  // Keys are compared within one object, so the nested case counts only the keys of the inner one.
  EXPECT_EQ(parse_error(R"({"a":1,"a":2})"), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(parse_error(R"({"x":{"a":1,"b":2,"a":3}})"), "duplicate field `a` at line 1 column 21");

  auto lenient = json::parse_lenient(R"({"a":1,"b":true,"a":2})");
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  // Lenient applies to repeated keys only; other syntax errors are refused just as in strict
  // parsing.
  EXPECT_EQ(json::dump_compact(*lenient), R"({"a":2,"b":true})");
  EXPECT_EQ(json::parse_lenient("[1,]").error(), "trailing comma at line 1 column 4");
}

TEST(JsonParse, NumbersKeepTheirKind) {
  auto v = json::parse(R"([5, -5, 1.0, 18446744073709551615, 18446744073709551616,
                           -9223372036854775808, -9223372036854775809, -0, 1e2, 1e-400])");
  ASSERT_TRUE(v.ok()) << v.error();
  const json::Value& a = *v;
  // An integer without a minus sign is stored as unsigned and one with it as signed. This lets
  // both 18446744073709551615 and -9223372036854775808 stay exact; one step beyond either end, the
  // number becomes a double.
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_EQ(a[3].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_EQ(a[5].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[6].is_number_float());
  // An integer zero has no sign, so -0 is kept as a double to be written back as -0.0.
  EXPECT_TRUE(a[7].is_number_float() && std::signbit(a[7].get<double>()));
  EXPECT_TRUE(a[8].is_number_float());
  // A number too small for a double becomes zero, unlike 1e400, which is refused as out of range.
  EXPECT_EQ(a[9].get<double>(), 0.0);
  EXPECT_EQ(json::dump_compact(a),
            "[5,-5,1.0,18446744073709551615,1.8446744073709552e19,-9223372036854775808,"
            "-9.223372036854776e18,-0.0,100.0,0.0]");
}

TEST(JsonParse, StringsUnescapeAndKeepUtf8) {
  auto v = json::parse(R"(["a\"\\\/\b\f\n\r\t", "\u0041\u00e9\u2192", "\ud83d\ude00", "zażółć"])");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)[0], "a\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1], "A\u00e9\u2192");
  // The two escapes are halves of one surrogate pair and have to be joined into a single
  // character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ((*v)[2], "\U0001F600");
  EXPECT_EQ((*v)[3], "zażółć");
}

TEST(JsonParse, NestingDepthIsLimited) {
  // The limit is crossed by the bracket that opens level 128, so 127 levels pass and the error
  // stands at column 128, before any closing bracket is read.
  EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')).ok());
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
}

// ---------------------------------------------------------------------------
// Writers

TEST(JsonWrite, PrettyLayout) {
  auto v = json::parse(R"({"obj":{},"name":"x","nested":{"b":null,"a":[1,2.5]},"list":[]})");
  ASSERT_TRUE(v.ok()) << v.error();
  // A generic object is written with sorted keys, so the input order obj, name, nested, list does
  // not survive. Empty containers stay on one line, also in the pretty form.
  EXPECT_EQ(json::dump_pretty(*v),
            "{\n"
            "  \"list\": [],\n"
            "  \"name\": \"x\",\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      2.5\n"
            "    ],\n"
            "    \"b\": null\n"
            "  },\n"
            "  \"obj\": {}\n"
            "}");
  EXPECT_EQ(json::dump_compact(*v),
            R"({"list":[],"name":"x","nested":{"a":[1,2.5],"b":null},"obj":{}})");
  EXPECT_EQ(json::dump_pretty(json::Value::array()), "[]");
  EXPECT_EQ(json::dump_pretty(json::Value::object()), "{}");
  EXPECT_EQ(json::dump_pretty(json::Value("s")), "\"s\"");
}

TEST(JsonWrite, StringEscapes) {
  // Control characters with a short escape use it, and the others get four lowercase hex digits.
  // The slash, byte 0x7f and non-ASCII text pass through unchanged.
  EXPECT_EQ(json::quote("tab\tline\n\x01\"q\"\\ \b\f\r\x1f/\x7f zażółć \u2192"),
            "\"tab\\tline\\n\\u0001\\\"q\\\"\\\\ \\b\\f\\r\\u001f/\x7f zażółć \u2192\"");
  // A byte that is not UTF-8 never reaches the output.
  EXPECT_EQ(json::quote("a\xff"
                        "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonWrite, FloatForms) {
  // The list brackets the points where the form changes: 1e15 is still written out in full and
  // 1e16 is not; 1e-5 is written out and 1e-7 is not. A whole number keeps its ".0" so that it
  // reads back as a float. JSON has no NaN or infinity, so these become null.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1.2345e-5, "0.000012345"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(json::dump_compact(json::Value(value)), text) << value;
}

TEST(JsonWrite, FloatsReadBackExactly) {
  // A fixed seed makes the run repeatable. Using random bits instead of random values spreads the
  // doubles over the whole range of exponents.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // NaN and infinity are written as null and cannot be read back as a number.
    if (!std::isfinite(value)) continue;
    const std::string text = json::dump_compact(json::Value(value));
    auto back = json::parse(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(back->get<double>(), value) << text;
    // The value check alone would pass for an integer, since get converts it; a point or an
    // exponent is what makes the parser choose a float.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

// ---------------------------------------------------------------------------
// Records: writing

TEST(JsonRecord, DirectWriteKeepsDeclarationOrderGenericValueSortsKeys) {
  // The direct write follows the field declarations, starting with id, whereas the generic value
  // below sorts its keys, starting with bytes. The keys inside counts and extra are sorted in
  // both.
  const Sample s = full_sample();
  EXPECT_EQ(*json::write_compact(s),
            R"({"id":7,"hours":24,"root":"/r","team_id":-3,"mode":"agent","score":null,)"
            R"("counts":{"a":-1,"b":2},"flag":["x",true],"bytes":[0,255],"path":"/tmp/a b",)"
            R"("extra":{"a":[true],"z":1}})");
  auto value = json::to_value(s);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(json::dump_compact(*value),
            R"({"bytes":[0,255],"counts":{"a":-1,"b":2},"extra":{"a":[true],"z":1},)"
            R"("flag":["x",true],"hours":24,"id":7,"mode":"agent","path":"/tmp/a b",)"
            R"("root":"/r","score":null,"team_id":-3})");
  EXPECT_TRUE((*value)["team_id"].is_number_integer());
  EXPECT_TRUE((*value)["id"].is_number_unsigned());
}

TEST(JsonRecord, PrettyWriteOfRecord) {
  Sample s;
  s.id = 1;
  s.title = "T";
  s.root = "/r";
  s.team_id = 2;
  s.score = 0.5;
  s.path = "p";
  // A title that is set takes its declared place, while the empty tags list still leaves no key.
  // The pair is written as an array of two, and an extra that was never set is written as null.
  EXPECT_EQ(*json::write_pretty(s),
            "{\n"
            "  \"id\": 1,\n"
            "  \"title\": \"T\",\n"
            "  \"hours\": 24,\n"
            "  \"root\": \"/r\",\n"
            "  \"team_id\": 2,\n"
            "  \"mode\": \"off\",\n"
            "  \"score\": 0.5,\n"
            "  \"counts\": {},\n"
            "  \"flag\": [\n"
            "    \"\",\n"
            "    false\n"
            "  ],\n"
            "  \"bytes\": [],\n"
            "  \"path\": \"p\",\n"
            "  \"extra\": null\n"
            "}");
}

TEST(JsonRecord, AbsentOptionalAndNonFiniteScores) {
  NoteReceipt n{"task", "p",          "inbox/a.md", ".trash/a.md",
                "Todo", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(*json::write_compact(n),
            R"({"kind":"task","project":"p","note":"inbox/a.md","trashed":".trash/a.md",)"
            R"("column":"Todo","line":null,"file":null,"hash":null})");
  Sample s;
  // An optional that holds NaN is written exactly like an empty one, so the two cannot be told
  // apart afterwards.
  s.score = std::nan("");
  s.tags = {"a"};
  const std::string text = *json::write_compact(s);
  EXPECT_NE(text.find(R"("tags":["a"])"), std::string::npos);
  EXPECT_NE(text.find(R"("score":null)"), std::string::npos);
  EXPECT_EQ(text.find("title"), std::string::npos);
}

TEST(JsonRecord, PathThatIsNotUtf8FailsTheWrite) {
  Sample s;
  // Byte 0xff cannot occur in UTF-8. Other strings get a replacement character for it, but a path
  // changed that way would name a different file, so each of the three writers returns an error.
  s.path = std::string("/tmp/\xff");
  EXPECT_EQ(json::write_compact(s).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(json::write_pretty(s).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(json::to_value(s).error(), "path contains invalid UTF-8 characters");
}

// ---------------------------------------------------------------------------
// Records: reading

TEST(JsonRecord, ReadsByKeyWithDefaultsAliasesAndUnknownKeys) {
  auto r = json::read_text<Sample>(
      R"({"teamId":5,"id":1,"unknown":{"x":[1,{"y":2,"y":3}]},"title":null,"score":2})");
  // Unknown keys are skipped whole, and the repeated y inside one is not reported even though a
  // repeated field of the record would be. A null for title reads as empty, and the integer 2 is
  // accepted for a double.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, 1u);
  EXPECT_EQ(r->team_id, 5);
  EXPECT_EQ(r->hours, 24u);
  EXPECT_EQ(r->root, "/default/root");
  EXPECT_FALSE(r->title.has_value());
  EXPECT_EQ(r->score, 2.0);
  EXPECT_EQ(r->mode, Mode::off);

  // Round trip of every field kind, through text and through a generic value.
  const Sample s = full_sample();
  auto back = json::read_text<Sample>(*json::write_pretty(s));
  ASSERT_TRUE(back.ok()) << back.error();
  // The records are compared by their written text, as Sample has no equality operator.
  EXPECT_EQ(*json::write_compact(*back), *json::write_compact(s));
  auto from_value = json::read_value<Sample>(*json::to_value(s));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(*json::write_compact(*from_value), *json::write_compact(s));
}

TEST(JsonRecord, DuplicateAndMissingFields) {
  // A repeated field is reported as soon as its second key is read, so it comes before the
  // complaint about the missing project, note and trashed.
  EXPECT_EQ(read_error<NoteReceipt>(R"({"kind":"a","kind":"b"})"),
            "duplicate field `kind` at line 1 column 18");
  // An alias and the main name count as the same field, and the error uses the main name whichever
  // was written.
  EXPECT_EQ(read_error<Sample>(R"({"id":1,"teamId":2,"team_id":3})"),
            "duplicate field `team_id` at line 1 column 28");
  EXPECT_EQ(read_error<Sample>(R"({"id":1,"team_id":1,"counts":{"a":1,"a":2}})"),
            "duplicate field `a` at line 1 column 39");
  // Missing fields are looked for only when the closing brace is reached, which gives the
  // position. The first one in declaration order is named: below, both project and trashed are
  // absent and project is reported.
  EXPECT_EQ(read_error<NoteReceipt>("{}"), "missing field `kind` at line 1 column 2");
  EXPECT_EQ(read_error<NoteReceipt>("{\n \"kind\":\"t\",\"note\":\"n\"\n}"),
            "missing field `project` at line 3 column 1");
  EXPECT_EQ(read_value_error<NoteReceipt>(R"({"note":"n","kind":"t","project":"p"})"),
            "missing field `trashed`");
  EXPECT_EQ(read_value_error<Sample>(R"({"id":1,"teamId":2,"team_id":3})"),
            "duplicate field `team_id`");

  // Command arguments arrive as a generic object: the last repeated key wins.
  auto args = json::parse_lenient(
      R"({"kind":"task","project":"p","note":"n","trashed":"t","kind":"knowledge"})");
  ASSERT_TRUE(args.ok());
  // The lenient parse has already reduced kind to its last value, so the record reader sees no
  // repetition.
  auto receipt = json::read_value<NoteReceipt>(*args);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt->kind, "knowledge");
}

TEST(JsonRecord, WrongTypesAndRanges) {
  // A wrong kind of value gives "invalid type", and the right kind outside its range gives
  // "invalid value". A scalar is reported at its last byte, but a map or sequence is refused
  // before its bracket is consumed: in {"id":{} the brace is at column 7 and the error at column
  // 6. A float is refused for an integer field even when it is whole, like 300.0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"abc","team_id":1})",
       "invalid type: string \"abc\", expected u32 at line 1 column 11"},
      {R"({"id":4294967296,"team_id":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {R"({"id":1.5,"team_id":1})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
      {R"({"id":{},"team_id":1})", "invalid type: map, expected u32 at line 1 column 6"},
      {R"({"id":[1],"team_id":1})", "invalid type: sequence, expected u32 at line 1 column 6"},
      {R"({"id":null,"team_id":1})", "invalid type: unit value, expected u32 at line 1 column 10"},
      {R"({"id":true,"team_id":1})",
       "invalid type: boolean `true`, expected u32 at line 1 column 10"},
      {R"({"id":1,"team_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
      {R"({"id":1,"team_id":1,"hours":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"id":1,"team_id":1,"hours":300.0})",
       "invalid type: floating point `300.0`, expected u64 at line 1 column 33"},
      {R"({"id":1,"team_id":1,"root":5})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"id":1,"team_id":1,"path":5})",
       "invalid type: integer `5`, expected path string at line 1 column 28"},
      {R"({"id":1,"team_id":1,"bytes":[1,256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 34"},
      {R"({"id":1,"team_id":1,"tags":"a"})",
       "invalid type: string \"a\", expected a sequence at line 1 column 30"},
      {R"({"id":1,"team_id":1,"counts":[]})",
       "invalid type: sequence, expected a map at line 1 column 29"},
      {R"({"id":1,"team_id":1,"flag":["a"]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 32"},
      {R"({"id":1,"team_id":1,"mode":"Kwel"})",
       "unknown variant `Kwel`, expected one of `kwel`, `agent`, `off` at line 1 column 33"},
      {R"({"id":1,"team_id":1,"score":"x"})",
       "invalid type: string \"x\", expected f64 at line 1 column 31"},
      {"\"abc\"", "invalid type: string \"abc\", expected struct Sample at line 1 column 5"},
      {"{\n  \"id\": \"a\\\"b\\n\\u0007é\"\n}",
       "invalid type: string \"a\\\"b\\n\\u{7}é\", expected u32 at line 2 column 24"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<Sample>(text), error) << text;

  EXPECT_TRUE(json::read_text<std::uint32_t>("4294967295").ok());
  EXPECT_EQ(read_error<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(*json::read_text<std::int64_t>("-9223372036854775808"),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_error<std::int32_t>("-2147483649"),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  // This number is one above the largest u64, so the parser has already turned it into a double;
  // the error therefore speaks of the type and shows the rounded value.
  EXPECT_EQ(
      read_error<std::uint64_t>("18446744073709551616"),
      "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20");
  EXPECT_EQ(read_error<bool>("null"),
            "invalid type: unit value, expected a boolean at line 1 column 4");

  // From a generic value: the same texts without a position.
  EXPECT_EQ(read_value_error<std::string>("5"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_value_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_value_error<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_value_error<std::uint32_t>("1.5"),
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(read_value_error<bool>("null"), "invalid type: unit value, expected a boolean");
  EXPECT_EQ(read_value_error<NoteReceipt>("5"),
            "invalid type: integer `5`, expected struct NoteReceipt");
  EXPECT_EQ(read_value_error<Mode>("1"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(read_value_error<Mode>("\"x\""),
            "unknown variant `x`, expected one of `kwel`, `agent`, `off`");
  EXPECT_EQ(read_value_error<std::filesystem::path>("[]"),
            "invalid type: sequence, expected path string");
}

TEST(JsonRecord, ArrayFormAndInvalidLength) {
  // Elements fill the fields by position. The array may stop early if the fields left over can do
  // without a value, as line, file and hash can here.
  auto note = json::read_text<NoteReceipt>(R"(["task","p","n","t","Todo"])");
  ASSERT_TRUE(note.ok()) << note.error();
  EXPECT_EQ(note->column, "Todo");
  EXPECT_FALSE(note->line.has_value());

  // The fourth field, trashed, is required, so three elements are too few. The message gives the
  // number found and the number of all fields, not the number of required ones.
  EXPECT_EQ(read_error<NoteReceipt>(R"(["task","p","n"])"),
            "invalid length 3, expected struct NoteReceipt with 8 elements at line 1 column 16");
  EXPECT_EQ(read_value_error<NoteReceipt>(R"(["task","p","n"])"),
            "invalid length 3, expected struct NoteReceipt with 8 elements");
  const std::string nine = R"(["a","b","c","d",null,null,null,null,"x"])";
  // The two routes notice a ninth element differently. A generic array has a known length, which
  // the error can name, while the text reader has filled its eight fields and finds more input at
  // column 38 where the array should end.
  EXPECT_EQ(read_value_error<NoteReceipt>(nine),
            "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(read_error<NoteReceipt>(nine), "trailing characters at line 1 column 38");
  EXPECT_EQ(read_error<NoteReceipt>(R"(["a","b","c","d",null,null,null,null,])"),
            "trailing comma at line 1 column 38");

  auto blocker = json::read_value<BlockerReceipt>(*json::parse(R"(["p","- line",true])"));
  ASSERT_TRUE(blocker.ok()) << blocker.error();
  EXPECT_TRUE(blocker->created);
  EXPECT_FALSE(blocker->newline_added);
  EXPECT_EQ(read_value_error<BlockerReceipt>(R"(["p","l"])"),
            "invalid length 2, expected struct BlockerReceipt with 4 elements");
  EXPECT_EQ(read_value_error<BlockerReceipt>(R"(["p","l",true,false,1])"),
            "invalid length 5, expected fewer elements in array");
  // A null is a value of the wrong type for a required string, not a missing one.
  EXPECT_EQ(read_value_error<BlockerReceipt>(R"(["p",null,true])"),
            "invalid type: unit value, expected a string");

  // A defaulted field takes its default also in the array form.
  auto sample = json::read_text<Sample>(R"([1,null,[],12,"/r",9])");
  // The six elements reach team_id, the last required field, and the seven fields after it take
  // their defaults. With only three elements, hours and root could be defaulted, but team_id could
  // not, so the length is refused.
  ASSERT_TRUE(sample.ok()) << sample.error();
  EXPECT_EQ(sample->hours, 12u);
  EXPECT_EQ(sample->team_id, 9);
  EXPECT_EQ(read_error<Sample>("[1,null,[]]"),
            "invalid length 3, expected struct Sample with 13 elements at line 1 column 11");
}

TEST(JsonRecord, NestedRecordsAndCustomCodec) {
  auto nested = json::read_text<Nested>(
      R"({"items":[{"project":"p","line":"l","created":true}],"note":null})");
  ASSERT_TRUE(nested.ok()) << nested.error();
  ASSERT_EQ(nested->items.size(), 1u);
  EXPECT_EQ(
      *json::write_compact(*nested),
      R"({"items":[{"project":"p","line":"l","created":true,"newline_added":false}],"note":null})");
  // The position is the closing brace of the inner record, column 36, not the end of the whole
  // text.
  EXPECT_EQ(read_error<Nested>(R"({"items":[{"project":"p","line":"l"}]})"),
            "missing field `created` at line 1 column 36");
  EXPECT_EQ(read_error<Nested>(R"({"items":[]} x)"), "trailing characters at line 1 column 14");

  // Only the exact word "high" matches. The capitalized word, the number and the object are read
  // as low without ending the list.
  EXPECT_EQ(*json::read_text<std::vector<Level>>(R"(["high", "High", 1, {}])"),
            (std::vector<Level>{Level::high, Level::low, Level::low, Level::low}));
  EXPECT_EQ(*json::write_compact(std::vector<Level>{Level::high, Level::low}), R"(["high","low"])");
}

}  // namespace
}  // namespace mvl
