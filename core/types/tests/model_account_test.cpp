// Plans with their flattened limits, accounts, organisations, devices and
// the sign-in bodies.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/account.hpp"
#include "ostravane_types/model/device.hpp"
#include "ostravane_types/model/envelope.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::Account;
using model::Plan;
using model::PlanLimits;

TEST(PlanJson, OwnFieldsThenFlattenedLimits) {
  auto bare = json::read<Plan>(R"({"id":"team","name":"Team"})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // An absent limit stays an empty optional while an absent price becomes 0, so "no limit given"
  // remains distinct from a limit of zero.
  EXPECT_EQ(*bare, (Plan{"team", "Team", "", 0, 0, "", false, false, PlanLimits{}}));

  // The limits stand among the plan's own keys, in any position.
  auto p = json::read<Plan>(
      R"({"storage_bytes":500,"id":"pro","features":{"a":[1,{"b":null}]},"name":"Pro","max_file_bytes":null,)"
      R"("description":"For teams","price_cents":1200,"price_yearly_cents":-1,"currency":"EUR",)"
      R"("per_member":true,"public":true,"ai_runs_month":-1,"members_per_space":9223372036854775807,)"
      R"("ai_media_minutes_month":600})");
  ASSERT_TRUE(p.has_value()) << p.error();
  // The members of `PlanLimits` follow the order storage, runs, media minutes, members, file size,
  // not the order of the keys in the text. The null `max_file_bytes` becomes an empty optional,
  // while -1 is kept as a number. `features` is not part of the plan and is skipped together with
  // its nested value.
  EXPECT_EQ(*p, (Plan{"pro", "Pro", "For teams", 1200, -1, "EUR", true, true,
                      PlanLimits{500, -1, 600, INT64_MAX, std::nullopt}}));
  // Written back, the limits stand after the plan's own keys.
  EXPECT_EQ(
      json::to_text(*bare),
      R"({"id":"team","name":"Team","description":"","price_cents":0,"price_yearly_cents":0,)"
      R"("currency":"","per_member":false,"public":false,"storage_bytes":null,"ai_runs_month":null,)"
      R"("ai_media_minutes_month":null,"members_per_space":null,"max_file_bytes":null})");
  // Holds because the skipped `features` key never entered the plan, so writing loses nothing that
  // `p` contains.
  EXPECT_EQ(json::read<Plan>(json::to_text(*p)), p);

  // The order of checks decides the text: the first case has a bad limit too, but the missing `id`
  // is reported. A null is fine for a limit and refused for `price_cents`, which may be left out
  // but not set to null. An unknown key such as `features` is skipped, yet its content must still
  // be valid JSON, so `tru` fails. A plan has no array form, unlike the account and the bare
  // limits in the tests below.
  const Case cases[] = {
      // The own fields are settled before any limit is looked at.
      {R"({"name":"Pro","storage_bytes":"big"})", "missing field `id`"},
      {R"({"id":"p","storage_bytes":"big"})", "missing field `name`"},
      {R"({"id":"p","name":"P","storage_bytes":"big"})",
       "invalid type: string \"big\", expected i64"},
      {R"({"id":"p","name":"P","storage_bytes":1,"storage_bytes":1})",
       "duplicate field `storage_bytes`"},
      {R"({"id":"p","id":"p","name":"P"})", "duplicate field `id`"},
      {R"({"id":"p","name":"P","storage_bytes":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"p","name":"P","storage_bytes":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"p","name":"P","max_file_bytes":[1]})", "invalid type: sequence, expected i64"},
      {R"({"id":"p","name":"P","price_cents":null})", "invalid type: null, expected i64"},
      {R"({"id":"p","name":"P","public":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"p","name":"P","features":[tru]})", "expected ident"},
      {R"(["p","P"])", "invalid type: sequence, expected struct Plan"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Plan>(c.text), c.expect) << c.text;
  // A negative limit is read as it stands; the range check covers the integer type and not the
  // meaning.
  EXPECT_EQ(json::read<Plan>(R"({"id":"p","name":"P","storage_bytes":-1})")->limits.storage_bytes,
            -1);

  // An extra key nested past the budget fails the plan.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // The plan's own object and 127 arrays make 128 levels. The key `x` is unknown, so the depth of
  // skipped values counts as well.
  EXPECT_EQ(outcome<Plan>(R"({"id":"p","name":"P","x":)" + deep + "}"), "recursion limit exceeded");
}

// The two period ends use different offsets on purpose of comparison: the second must come out
// converted to UTC. The media minutes are a whole number here although the field is read as a
// double.
const nlohmann::json kUsage = {{"stored_bytes", 1536},
                               {"ai_runs", 3},
                               {"ai_media_minutes", 12},
                               {"period_start", "2024-03-01T00:00:00Z"},
                               {"period_end", "2024-04-01T00:00:00+02:00"}};
// Leaves out `space_name`, `owner_id`, `ends_at` and `over`, so a plain read shows what their
// absence gives. It copies `kUsage` and has to stay below it, because objects at namespace scope
// in one file are initialised from top to bottom.
const nlohmann::json kAccount = {
    {"space_id", kSpace},
    {"plan", {{"id", "free"}, {"name", "Free"}, {"storage_bytes", 10}}},
    {"status", "active"},
    {"limits", nlohmann::json::object()},
    {"usage", kUsage}};

TEST(AccountJson, Reads) {
  auto a = json::read<Account>(with(kAccount, {}));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->space_id.str(), kSpace);
  EXPECT_EQ(a->space_name, "");
  EXPECT_EQ(a->owner_id, std::nullopt);
  EXPECT_EQ(a->plan.limits.storage_bytes, 10);
  EXPECT_EQ(a->status, "active");
  EXPECT_EQ(a->ends_at, std::nullopt);
  EXPECT_EQ(a->limits, PlanLimits{});  // an empty limits object: all unlimited
  EXPECT_EQ(a->usage.ai_media_minutes, 12.0);
  // Midnight on 1 April at +02:00 is 22:00 UTC on the day before.
  EXPECT_EQ(a->usage.period_end.to_rfc3339_z(), "2024-03-31T22:00:00Z");
  EXPECT_TRUE(a->over.empty());

  // Nested records may take the array form inside an object: `limits` as `[1, 2]` fills the first
  // two members and leaves the other three empty, and `usage` gives its five in order. The status
  // is free text, so an unknown word is kept.
  auto b = json::read<Account>(
      with(kAccount, {{"space_name", "Film"},
                      {"owner_id", kUser},
                      {"status", "whatever"},
                      {"ends_at", "2026-03-05T00:00:00Z"},
                      {"limits", {1, 2}},
                      {"usage", {5, 6, 12.75, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z"}},
                      {"over", {"storage", "ai_runs"}}}));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->owner_id->str(), kUser);
  EXPECT_EQ(b->status, "whatever");
  EXPECT_EQ(b->limits, (PlanLimits{1, 2, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(b->usage.ai_media_minutes, 12.75);
  EXPECT_EQ(b->over, (std::vector<std::string>{"storage", "ai_runs"}));
  // An explicit null reads the same as a missing key for these optional fields.
  EXPECT_EQ(
      json::read<Account>(with(kAccount, {{"owner_id", nullptr}, {"ends_at", nullptr}}))->owner_id,
      std::nullopt);
  // Every limit is optional, so even an empty array is long enough.
  EXPECT_EQ(json::read<PlanLimits>("[]").value(), PlanLimits{});
  EXPECT_EQ(json::read<PlanLimits>("[500]").value().storage_bytes, 500);

  // Array form: eight elements leave `over` empty.
  const std::string plan = R"({"id":"free","name":"Free"})";
  const std::string usage = json::dump(kUsage);
  // The elements are the space id, space name, owner, plan, status, end date, limits and usage.
  // `over`, the ninth, comes last and may be missing, so eight are enough.
  auto arr = json::read<Account>(R"([")" + kSpace + R"(","Film",null,)" + plan +
                                 R"(,"trialing",null,[],)" + usage + "]");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->status, "trialing");
  EXPECT_TRUE(arr->over.empty());
}

TEST(AccountJson, Refuses) {
  // When several keys are gone, the first in declaration order is named: `plan` before `status`
  // and `limits`. Being allowed to leave a key out does not allow null, as `space_name` and `over`
  // show. Too many elements in `limits` give "trailing characters", too few in `usage` an invalid
  // length. The last array has two elements but reports length 3: the third, `owner_id`, may be
  // absent, so the first one really missed is the plan at zero-based position 3.
  const Case cases[] = {
      {with(kAccount, {}, {"plan", "status", "limits"}), "missing field `plan`"},
      {with(kAccount, {}, {"status", "usage"}), "missing field `status`"},
      {with(kAccount, {}, {"limits", "usage"}), "missing field `limits`"},
      {with(kAccount, {}, {"usage"}), "missing field `usage`"},
      {with(kAccount, {{"space_name", nullptr}}), "invalid type: null, expected a string"},
      {with(kAccount, {{"over", nullptr}}), "invalid type: null, expected a sequence"},
      {with(kAccount, {{"owner_id", kSpace}}), "invalid usr_ id: \"" + kSpace + "\""},
      {with(kAccount, {{"plan", {{"name", "Free"}}}}), "missing field `id`"},
      {with(kAccount, {{"limits", {1, 2, 3, 4, 5, 6}}}), "trailing characters"},
      {with(kAccount, {{"usage", {{"stored_bytes", 12.0}}}}),
       "invalid type: floating point `12.0`, expected i64"},
      {with(kAccount, {{"usage", {1, 2, 3.5, "2024-03-01T00:00:00Z"}}}),
       "invalid length 4, expected struct PlanUsage with 5 elements"},
      {with(kAccount, {{"ends_at", "March"}}), "input contains invalid characters"},
      {R"([")" + kSpace + R"(","Film"])",
       "invalid length 3, expected struct Account with 9 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Account>(c.text), c.expect) << c.text;
}

TEST(OrgJson, CountsAreU32) {
  // `members` starts at the largest u32, so the refused 4294967296 below is exactly one too many.
  const nlohmann::json org = {{"id", "org_7"},
                              {"name", "Studio"},
                              {"role", "anything"},
                              {"members", 4294967295u},
                              {"teams", 0},
                              {"spaces", 2},
                              {"created_at", "2024-03-05T14:00:00Z"}};
  auto o = json::read<model::Org>(with(org, {}));
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->role, "anything");
  EXPECT_EQ(o->members, 4294967295u);
  // The last case stops before `created_at`, the seventh element, which is required, so the length
  // reported is 6.
  const Case cases[] = {
      {with(org, {{"members", 4294967296u}}), "invalid value: integer `4294967296`, expected u32"},
      {with(org, {{"members", -1}}), "invalid value: integer `-1`, expected u32"},
      {with(org, {}, {"role", "spaces"}), "missing field `role`"},
      {R"(["o","n","owner",1,2,3])", "invalid length 6, expected struct Org with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<model::Org>(c.text), c.expect) << c.text;
  // The items may use the array form inside the list object. The sixth element is `spaces`, hence
  // the 3, and the short id "o" passes because an organisation id is plain text without a prefix
  // rule.
  auto list = json::read<model::Items<model::Org>>(
      R"({"items":[["o","n","owner",1,2,3,"2024-03-05T14:00:00Z"]]})");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->items[0].spaces, 3u);
}

TEST(DeviceJson, ReadsAndRefuses) {
  const nlohmann::json dev = {
      {"id", kDevice}, {"name", "Ann's Mac"}, {"platform", "macos"}, {"current", true}};
  // One text lacks the two dates and the other sets them to null; both must read as the same
  // device.
  for (const std::string& text :
       {with(dev, {}), with(dev, {{"last_seen_at", nullptr}, {"revoked_at", nullptr}})}) {
    auto d = json::read<model::Device>(text);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->last_seen_at, std::nullopt);
    EXPECT_EQ(d->revoked_at, std::nullopt);
    EXPECT_TRUE(d->current);
  }
  // `current` stands last, after the two optional dates, so an array has to fill those places,
  // with null if need be, to reach it.
  auto arr = json::read<model::Device>(
      R"([")" + kDevice + R"(","Old","ios","2024-03-05T14:00:00Z","2024-03-06T14:00:00Z",false])");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->revoked_at->to_rfc3339_z(), "2024-03-06T14:00:00Z");

  // The five-element array gives null for both dates and then ends, so it fails on `current`,
  // which has no default. A user id has a valid form but the wrong prefix, and the message names
  // the prefix that was expected.
  const Case cases[] = {
      {with(dev, {}, {"current"}), "missing field `current`"},
      {with(dev, {{"current", nullptr}}), "invalid type: null, expected a boolean"},
      {with(dev, {{"id", kUser}}), "invalid dev_ id: \"" + kUser + "\""},
      {R"([")" + kDevice + R"(","Old","ios",null,null])",
       "invalid length 5, expected struct Device with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<model::Device>(c.text), c.expect) << c.text;
  // One bad item fails the whole list, although the device before it is good. The message quotes
  // the offending id and not its position.
  EXPECT_EQ(outcome<model::Items<model::Device>>(R"({"items":[)" + with(dev, {}) + "," +
                                                 with(dev, {{"id", kUser}}) + "]}"),
            "invalid dev_ id: \"" + kUser + "\"");

  auto start = json::read<model::DesktopStart>(
      R"({"url":"https://example.test/desktop?c=1","handle":"h-1","expires_at":"2024-03-05T15:10:00+01:00"})");
  ASSERT_TRUE(start.has_value()) << start.error();
  // The time was given at +01:00, so 15:10 becomes 14:10 in UTC.
  EXPECT_EQ(start->expires_at.to_rfc3339_z(), "2024-03-05T14:10:00Z");
  EXPECT_EQ(outcome<model::DesktopStart>(R"({"url":"u","expires_at":"2024-03-05T15:10:00Z"})"),
            "missing field `handle`");
  EXPECT_EQ(outcome<model::DesktopStart>(R"(["u","h"])"),
            "invalid length 2, expected struct DesktopStart with 3 elements");
}

TEST(SignInRequests, BodiesByteForByte) {
  struct Case {
    nlohmann::json body;
    std::string expect;
  };
  // The keys come out sorted, so `code` precedes `email` although the address is given first. The
  // fifth member, `display_name`, is left out when it is not set, but an empty string is sent as
  // it is. "not an address" shows that building the body does not check the e-mail address.
  const Case cases[] = {
      {json::to_value(model::EmailStartRequest{"not an address"}), R"({"email":"not an address"})"},
      {json::to_value(model::EmailVerifyRequest{"a@b.c", "123456", "Ann's Mac", "macos"}),
       R"({"code":"123456","device_name":"Ann's Mac","email":"a@b.c","platform":"macos"})"},
      {json::to_value(model::EmailVerifyRequest{"a@b.c", "1", "M", "macos", "Ann"}),
       R"({"code":"1","device_name":"M","display_name":"Ann","email":"a@b.c","platform":"macos"})"},
      {json::to_value(model::EmailVerifyRequest{"a@b.c", "1", "M", "macos", ""}),
       R"({"code":"1","device_name":"M","display_name":"","email":"a@b.c","platform":"macos"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.body), c.expect);
}

}  // namespace
