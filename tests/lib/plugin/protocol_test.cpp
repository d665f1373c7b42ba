/*
 * Checks the parts of the plugin protocol that do not depend on a transport: header names and
 * storage, default messages, Base64, error responses, body reading and the special "no request"
 * error. The SetError tests build on the others, since an error response changes status, headers
 * and body together. They pin down that the header gets a short, escaped form of the error while
 * the body gets its full text.
 */
#include "lib/plugin/protocol/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hv::protocol {
namespace {

TEST(CanonicalHeaderKey, Table) {
  // The first letter and each letter after a hyphen become upper case, the others lower case. A
  // name that is not a valid token comes back as it was, without a partial change.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x-request-id", "X-Request-Id"},
      {"CONTENT-TYPE", "Content-Type"},
      {"varentide-plugin-error-code", "Varentide-Plugin-Error-Code"},
      {"user-agent", "User-Agent"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"x1-2y", "X1-2y"},
      {"", ""},
      {"bad key", "bad key"},      // not a token: unchanged
      {"bad:key", "bad:key"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

TEST(Headers, GetSetAddExact) {
  Headers h;
  EXPECT_EQ(h.GetKeyValue("X"), "");
  EXPECT_TRUE(h.GetKeyValues("X").empty());
  h.AddKeyValue("X-A", "1");
  h.AddKeyValue("X-A", "2");
  EXPECT_EQ(h.GetKeyValue("X-A"), "1");
  EXPECT_EQ(h.GetKeyValues("X-A"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.GetKeyValue("x-a"), "") << "names are compared exactly";
  h.SetKeyValue("X-A", "3");
  EXPECT_EQ(h.GetKeyValues("X-A"), (std::vector<std::string>{"3"}));
  // An empty list still leaves the name present. GetKeyValue gives "" both for this and for a
  // missing name, so only Has tells the two apart.
  h.SetKeyValues("X-B", {});
  EXPECT_TRUE(h.Has("X-B"));
  EXPECT_EQ(h.GetKeyValue("X-B"), "");
  h.Delete("X-B");
  EXPECT_FALSE(h.Has("X-B"));
}

TEST(NewMessages, Defaults) {
  Response r = NewResponse();
  EXPECT_EQ(r.Status, 200);
  EXPECT_TRUE(r.Headers.empty());
  EXPECT_FALSE(r.Body.has_value());
  Request q = NewRequest();
  EXPECT_TRUE(q.Headers.empty());
  EXPECT_TRUE(q.Params.empty());
  EXPECT_EQ(q.Body, nullptr);
  EXPECT_FALSE(q.Route.has_value());
}

TEST(Base64, Table) {
  // The last input carries an explicit length because it ends in a zero byte, where construction
  // from a plain literal would stop.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EncodeBase64(in), want) << in;
}

TEST(SetError, WithoutBody) {
  Response r = NewResponse();
  r.SetError(404, Error("ErrInvalidPluginPath"));
  EXPECT_EQ(r.Status, 404);
  EXPECT_EQ(r.Headers.GetKeyValue("Varentide-Plugin-Error-Code"), "ErrInvalidPluginPath");
  EXPECT_EQ(r.Headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_EQ(r.Body, "ErrInvalidPluginPath");
}

TEST(SetError, AppendsOldBodyInBase64) {
  Response r = NewResponse();
  r.Headers.SetKeyValue("Content-Type", "application/json");
  r.Body = "{\"a\":1}";
  r.SetError(500, Error("boom"));
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Headers.GetKeyValue("Content-Type"), "text/plain");
  // The old body is 7 bytes, so it encodes to three groups of four characters, the last padded
  // with "==". The old Content-Type is replaced because the new body is plain text.
  EXPECT_EQ(r.Body, "boom\nContent (Base64 Encoded):\neyJhIjoxfQ==");
}

TEST(SetError, TheHeaderCarriesOnlyTheBeginningOfALongError) {
  Response r = NewResponse();
  const std::string text = "HandlePowerAction failed: " + std::string(100000, 'x');
  r.SetError(500, Error(text));
  const std::string header = r.Headers.GetKeyValue("Varentide-Plugin-Error-Code");
  // The text is 26 + 100000 = 100026 bytes long, so the header keeps 4096 of them and reports
  // 95930 as left out.
  EXPECT_EQ(header, text.substr(0, 4096) + "...[" + std::to_string(text.size() - 4096) + " bytes left out]");
  EXPECT_EQ(r.Body, text) << "the body is the error's own text";
}

TEST(SetError, TheHeaderShowsControlCharactersEscaped) {
  Response r = NewResponse();
  r.SetError(500, Error("endpointID not present; data is [a\r\nb\tc\x1b]"));
  EXPECT_EQ(r.Headers.GetKeyValue("Varentide-Plugin-Error-Code"), "endpointID not present; data is [a\\r\\nb\\tc\\x1b]");
  EXPECT_EQ(r.Body, "endpointID not present; data is [a\r\nb\tc\x1b]") << "the body is the error's own text";
}

TEST(SetError, AnErrorWithACallStackPrintsItsDetailedForm) {
  // The two forms differ so that the test can see which goes where: Text ends up in the header,
  // VerboseText in the body.
  class WithStack final : public ErrorDetail {
   public:
    std::string Text() const override { return "Code"; }
    std::string VerboseText() const override { return "Code\n\t\tmain\n\tmain.cpp:3\n"; }
  };
  Response r = NewResponse();
  r.SetError(500, Error(std::make_shared<WithStack>()));
  EXPECT_EQ(r.Headers.GetKeyValue("Varentide-Plugin-Error-Code"), "Code");
  EXPECT_EQ(r.Body, "Code\n\t\tmain\n\tmain.cpp:3\n");
}

TEST(ReadAll, NullAndPieces) {
  Result<std::string> none = ReadAll(nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  auto body = NewBodyReader(std::string(10000, 'z'));
  Result<std::string> all = ReadAll(body.get());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, std::string(10000, 'z'));
}

TEST(NoRequest, IsDistinct) {
  EXPECT_TRUE(IsNoRequest(NoRequestError()));
  EXPECT_EQ(NoRequestError().Text(), "EOF");
  // The same text is not enough: an ordinary error reading "EOF" must not pass for the end of
  // requests.
  EXPECT_FALSE(IsNoRequest(Error("EOF")));
  EXPECT_FALSE(IsNoRequest(Error()));
}

}  // namespace
}  // namespace hv::protocol
