/*
 * Checks how a JSON object of texts is decoded into a ManageActions record, and how a
 * ManageActionStatus is written back as JSON. The decoding tests cover key matching, absent, null
 * and repeated keys, refused input and ill-formed UTF-8.
 */
#include "model/virtualization/manage_actions.h"

#include <gtest/gtest.h>

#include "lib/json/marshal.h"

namespace {

using hv::model::virtualization::ManageActions;
using hv::model::virtualization::ManageActionStatus;
using hv::model::virtualization::UnmarshalManageActions;

TEST(ManageActions, DecodesEveryKeyWithoutRegardToCase) {
  auto a = UnmarshalManageActions(
      R"({"NAME":"h","Uuid":"u","ipaddress":"ip","hostType":"t","ActionType":"START-VM","TIMEOUT":"9",)"
      R"("transactionID":"x","instanceid":"i","GUESTNAME":"g","machineName":"m","createdby":"c","other":[1,{}]})");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  // Filled by position, with a different text in each field, so a key stored in the wrong field
  // breaks the comparison. The unknown key "other" must be skipped together with its nested array.
  const ManageActions want{"h", "u", "ip", "t", "START-VM", "9", "x", "i", "g", "m", "c"};
  EXPECT_EQ(*a, want);
  EXPECT_EQ(hv::Sprintf("%+v", *a),
            "{Name:h UUID:u IPAddress:ip HostType:t ActionType:START-VM Timeout:9 TransactionID:x InstanceID:i "
            "GuestName:g MachineName:m CreatedBy:c}");
}

// Duplicates are also matched without regard to case: "name" and "Name" set the same field, and
// the later one overwrites it.
TEST(ManageActions, MissingAndNullLeaveEmptyTheLaterDuplicateWins) {
  auto a = UnmarshalManageActions(R"({"name":"first","guestName":null,"Name":"second"})");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ(a->Name, "second");
  EXPECT_EQ(a->GuestName, "");
  EXPECT_EQ(a->ActionType, "");
}

TEST(ManageActions, RejectsWhatIsNotAnObjectOfTexts) {
  // Numbers are not converted to text, so 30 is refused where "9" is accepted above. The last case
  // lacks its closing brace.
  const char* cases[] = {"", "  ", "nope", "[]", "\"text\"", R"({"name":1})", R"({"timeOut":30})",
                         R"({"name":"a")"};
  for (const char* c : cases) {
    auto a = UnmarshalManageActions(c);
    EXPECT_FALSE(a.ok()) << c;
  }
  EXPECT_EQ(UnmarshalManageActions(R"({"timeOut":30})").error().Text(),
            "json: cannot unmarshal number into field ManageActions.timeOut of type string");
}

// Each offending byte gets its own replacement, not each sequence: ED A0 80 yields three. In the
// first case the literal is split because b is a hex digit and would otherwise join the \x80
// escape.
TEST(ManageActions, IllFormedUTF8BecomesTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"stray continuation byte", "a\x80" "b", "a" + fffd + "b"},
      {"invalid lead byte", "\xFF", fffd},
      {"truncated sequence: one per byte", "\xE2\x82" "x", fffd + fffd + "x"},
      {"overlong form", "\xC0\xAF", fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"well-formed text unchanged", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    // The name after the damaged text shows that decoding resumes correctly at the closing quote.
    auto a = UnmarshalManageActions(R"({"guestName":")" + c.in + R"(","name":"HV01"})");
    ASSERT_TRUE(a.ok()) << c.name << ": " << a.error().Text();
    EXPECT_EQ(a->GuestName, c.want) << c.name;
    EXPECT_EQ(a->Name, "HV01") << c.name;
  }
  // Outside a string such a byte is still not JSON.
  EXPECT_FALSE(UnmarshalManageActions("{\"name\":\"a\"}\xFF").ok());
}

TEST(ManageActionStatus, LeavesOutEmptyKeys) {
  struct Case {
    ManageActionStatus status;
    const char* json;
  };
  const Case cases[] = {
      {{"SUCCESS", "", "alice"}, R"({"ActionStatus":"SUCCESS","CreatedBy":"alice"})"},
      {{"FAIL", "a <b> & c", ""}, R"({"ActionStatus":"FAIL","Reason":"a \u003cb\u003e \u0026 c"})"},
      {{"", "", ""}, "{}"},
  };
  for (const Case& c : cases) {
    auto text = hv::json::Marshal(c.status);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.json);
  }
}

}  // namespace
