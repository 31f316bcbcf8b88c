// Renditions, the rendition upload body and media status.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/media.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::MediaStatus;
using model::PutRenditionRequest;
using model::Rendition;

// Sixty-four lowercase hex digits, a text ChunkHash::from_str accepts. The value() calls below
// rely on that, so a change must keep both length and case.
const std::string kHash(64, 'd');

TEST(RenditionJson, ReadsRefusesAndTheUploadBody) {
  const Rendition want{"thumb", "image/png", hash::ChunkHash::from_str(kHash).value(), 2048};
  // The extra key width is skipped, so the object still equals `want`.
  EXPECT_EQ(json::read<Rendition>(R"({"kind":"thumb","mime":"image/png","manifest_hash":")" +
                                  kHash + R"(","size":2048,"width":512})"),
            want);
  EXPECT_EQ(json::read<Rendition>(R"(["thumb","image/png",")" + kHash + R"(",2048])"), want);
  // A bad value is reported as soon as it is met: the last case also lacks manifest_hash and size,
  // yet the null mime is what comes back.
  const Case cases[] = {
      {R"({"kind":"thumb","mime":"image/png","size":1})", "missing field `manifest_hash`"},
      {R"(["thumb","image/png",")" + kHash + R"("])",
       "invalid length 3, expected struct Rendition with 4 elements"},
      {R"({"kind":"thumb","mime":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Rendition>(c.text), c.expect) << c.text;

  EXPECT_EQ(json::dump(json::to_value(PutRenditionRequest{manifest::Manifest::empty(), ""})),
            R"({"manifest":{"algo":"fastcdc-v1","chunks":[],"size":0},"mime":""})");
  // The chunk is built as hash, offset 0, length 3, but keys are written in ascending order, so
  // len 3 stands before offset 0.
  EXPECT_EQ(
      json::dump(json::to_value(PutRenditionRequest{
          manifest::Manifest{"fastcdc-v1", 3, {{hash::ChunkHash::from_str(kHash).value(), 0, 3}}},
          "image/png"})),
      R"({"manifest":{"algo":"fastcdc-v1","chunks":[{"hash":")" + kHash +
          R"(","len":3,"offset":0}],"size":3},"mime":"image/png"})");
}

TEST(MediaStatusJson, Reads) {
  const MediaStatus queued{"queued", std::nullopt, std::nullopt, std::nullopt, 0, {}, std::nullopt};
  struct Read {
    std::string text;
    MediaStatus want;
  };
  // Fields left off the end of an array take their defaults: the "done" row gives six of seven and
  // so has no media. An empty media object is kept as a value, which differs from no media. The
  // state is free text, so an unfamiliar word is read as it stands.
  const Read reads[] = {
      {R"({"state":"queued"})", queued},
      {R"({"state":"queued","stage":null,"progress":null,"eta_s":null,"media":null})", queued},
      {R"(["queued"])", queued},
      {R"(["queued",null,null,null,0,[],null])", queued},
      {R"({"state":"running","stage":"proxy","progress":0.25,"eta_s":40,"ahead":2,"renditions":["poster"],"media":{"dynamic_range":"pq"}})",
       {"running", "proxy", 0.25, 40, 2, {"poster"}, nlohmann::json{{"dynamic_range", "pq"}}}},
      {R"(["done","start",1,5,1,["proxy","thumb"]])",
       {"done", "start", 1.0, 5, 1, {"proxy", "thumb"}, std::nullopt}},
      {R"({"state":"paused-by-moon","media":{}})",
       {"paused-by-moon",
        std::nullopt,
        std::nullopt,
        std::nullopt,
        0,
        {},
        nlohmann::json::object()}},
  };
  for (const auto& r : reads) {
    auto s = json::read<MediaStatus>(r.text);
    ASSERT_TRUE(s.has_value()) << r.text << ": " << s.error();
    EXPECT_EQ(*s, r.want) << r.text;
  }
}

TEST(MediaStatusJson, Refuses) {
  // Here ahead and renditions may be absent but refuse null, unlike stage, progress, eta_s and
  // media. Too few elements is a length error, while an eighth is reported as trailing characters.
  const Case cases[] = {
      {"{}", "missing field `state`"},
      {"[]", "invalid length 0, expected struct MediaStatus with 7 elements"},
      {R"({"state":"done","ahead":null})", "invalid type: null, expected u64"},
      {R"({"state":"done","renditions":null})", "invalid type: null, expected a sequence"},
      {R"({"state":"done","eta_s":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"state":"done","progress":"half"})", "invalid type: string \"half\", expected f64"},
      {R"(["done",null,null,null,0,[],null,1])", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<MediaStatus>(c.text), c.expect) << c.text;
}

}  // namespace
