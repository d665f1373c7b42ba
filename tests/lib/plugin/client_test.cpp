/*
 * Checks the client side of the plugin's HTTP protocol over in-memory streams: the exact bytes a
 * request is written as, and what is read back from a response. The sending tests fill a request,
 * let the client write it to a StringWriter and compare the text, or feed that text to the server
 * side to see that both ends agree. The receiving tests hand a canned response to a PieceReader
 * and compare status, body and transaction ID, or expect an error. Each client gets only the
 * stream its direction needs and a null pointer for the other.
 */
#include "lib/plugin/protocol/http/http.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/lib/plugin/test_streams.h"

namespace hv::protocol::http {
namespace {

using testing::PieceReader;
using testing::StringWriter;

struct RequestCase {
  const char* name;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // nullopt: no body stream
  // The whole request as it must appear, head and body, byte for byte.
  std::string wire;
};

class SendRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SendRequestTest, ExactBytes) {
  const RequestCase& c = GetParam();
  // The method is not set in these tests, so the POST in the expected bytes is what NewRequest
  // provides.
  Request req = NewRequest();
  req.Path = c.path;
  for (const auto& [k, v] : c.headers) req.Headers.AddKeyValue(k, v);
  // Without a body in the case, the request keeps what NewRequest gave it, which tests an absent
  // stream apart from an empty one.
  if (c.body) req.Body = NewBodyReader(*c.body);
  StringWriter out;
  clientHTTP client = ClientHTTPFactory{}.GetClient(&out, nullptr);
  Error err = client.SendRequest(req);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(out.out, c.wire);
  // Head and body must leave in one write, so the other end of the stream does not see a request
  // split up by the client.
  EXPECT_EQ(out.writes, 1);
}

// The expected order is Host, User-Agent, the framing header, then the others sorted by name: Z is
// added before A but written after it. The client works out Host and framing itself and drops the
// caller's values for them. A body with content is sent with its length ({"a":1} and a newline
// make 8 bytes), while an empty or absent one is sent as a lone closing chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendRequestTest,
    ::testing::Values(
        RequestCase{"JsonBodyWithLength",
                    "/data",
                    {{"User-Agent", "longRunningPlugin"},
                     {"Varentide-Plugin-Persist-Data", "true"},
                     {"Varentide-Plugin-Broker-Path", "/inventory"}},
                    "{\"a\":1}\n",
                    "POST /data HTTP/1.1\r\nHost: \r\nUser-Agent: longRunningPlugin\r\nContent-Length: 8\r\n"
                    "Varentide-Plugin-Broker-Path: /inventory\r\nVarentide-Plugin-Persist-Data: true\r\n\r\n"
                    "{\"a\":1}\n"},
        RequestCase{"EmptyBodyChunked",
                    "/data",
                    {{"User-Agent", "longRunningPlugin"}},
                    "",
                    "POST /data HTTP/1.1\r\nHost: \r\nUser-Agent: longRunningPlugin\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        RequestCase{"AbsentBodyChunked", "/x", {}, std::nullopt,
                    "POST /x HTTP/1.1\r\nHost: \r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        RequestCase{"AbsoluteUrlGivesHost", "http://agent:80/data?q=1", {}, "b",
                    "POST /data?q=1 HTTP/1.1\r\nHost: agent:80\r\nContent-Length: 1\r\n\r\nb"},
        RequestCase{"FramingAndHostHeadersNotRepeated",
                    "/x",
                    {{"Host", "evil"}, {"Content-Length", "99"}, {"Transfer-Encoding", "gzip"}, {"Z", "1"}, {"A", "2"}},
                    "abc",
                    "POST /x HTTP/1.1\r\nHost: \r\nContent-Length: 3\r\nA: 2\r\nZ: 1\r\n\r\nabc"},
        RequestCase{"BlankInTargetEscaped", "/a b", {}, "1",
                    "POST /a%20b HTTP/1.1\r\nHost: \r\nContent-Length: 1\r\n\r\n1"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(SendRequest, ControlCharacterInTargetRefused) {
  Request req = NewRequest();
  // The line break would end the request line early and turn the rest into a header. A blank is
  // escaped as %20, but this must be refused before anything is written, so the output is checked
  // to be empty.
  req.Path = "/x\r\nInjected: 1";
  StringWriter out;
  clientHTTP client(&out, nullptr);
  EXPECT_FALSE(client.SendRequest(req).ok());
  EXPECT_TRUE(out.out.empty());
}

TEST(SendRequest, WrittenRequestParsesOnTheServerSide) {
  Request req = NewRequest();
  req.Path = "/data";
  req.Headers.SetKeyValue("User-Agent", "longRunningPlugin");
  req.Headers.SetKeyValue("Varentide-Plugin-Broker-Path", "/perf");
  // The empty body travels as chunks, as in the table above, and must come out empty again; the
  // other is far longer than the bodies in the table.
  for (std::string body : {std::string(), std::string(9000, 'x')}) {
    // Sending reads the stream to its end, so each round needs a fresh one.
    req.Body = NewBodyReader(body);
    StringWriter out;
    ASSERT_TRUE(clientHTTP(&out, nullptr).SendRequest(req).ok());
    PieceReader in(out.out);
    serverHTTP server(&in, nullptr);
    Result<Request> got = server.ReceiveRequest();
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->Path, "/data");
    EXPECT_EQ(got->Headers.GetKeyValue("Varentide-Plugin-Broker-Path"), "/perf");
    Result<std::string> read = ReadAll(got->Body.get());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, body);
  }
}

// One response as received and what should come of it. When `ok` is false, only the failure is
// checked and the fields after it are fillers.
struct ResponseReadCase {
  const char* name;
  std::string wire;
  std::size_t piece;
  bool ok;
  int status;
  std::string body;
  // Expected TransactionID, taken from the X-Request-Id header and empty when there is none.
  std::string txn;
};

class ReceiveResponseTest : public ::testing::TestWithParam<ResponseReadCase> {};

TEST_P(ReceiveResponseTest, Reads) {
  const ResponseReadCase& c = GetParam();
  PieceReader in(c.wire, c.piece);
  clientHTTP client(nullptr, &in);
  Result<Response> res = client.ReceiveResponse();
  if (!c.ok) {
    EXPECT_FALSE(res.ok());
    return;
  }
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->Status, c.status);
  EXPECT_EQ(res->Body.value_or("<none>"), c.body);
  EXPECT_EQ(res->TransactionID, c.txn);
}

// A Content-Length bounds the body, so "EXTRA" is left out, and promising 10 bytes but sending 3
// is an error. Chunks of 3 and 2 bytes join to "abcde", even when read in pieces of 2 that cut
// through the chunk lines. With neither header the body runs to the end of the stream. A 500 is an
// ordinary response, not an error of the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveResponseTest,
    ::testing::Values(
        ResponseReadCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Request-Id: r1\r\n\r\nhelloEXTRA",
                         4096, true, 200, "hello", "r1"},
        ResponseReadCase{"Chunked",
                         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 2,
                         true, 200, "abcde", ""},
        ResponseReadCase{"UntilEndOfStream", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nread to the end", 4, true,
                         200, "read to the end", ""},
        ResponseReadCase{"ServerErrorIsAResponse", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nboom",
                         4096, true, 500, "boom", ""},
        ResponseReadCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", 4096, true, 204, "", ""},
        ResponseReadCase{"FirstRequestIdWins", "HTTP/1.1 200 OK\r\nx-request-id: a\r\nX-Request-Id: b\r\n\r\n", 4096,
                         true, 200, "", "a"},
        ResponseReadCase{"Http10UntilEnd", "HTTP/1.0 200 OK\r\n\r\nold", 4096, true, 200, "old", ""},
        ResponseReadCase{"Empty", "", 4096, false, 0, "", ""},
        ResponseReadCase{"BadStatusLine", "HTTP/1.1 OK\r\n\r\n", 4096, false, 0, "", ""},
        ResponseReadCase{"NotHttp", "garbage\r\n\r\n", 4096, false, 0, "", ""},
        ResponseReadCase{"ShortBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 4096, false, 0, "", ""},
        ResponseReadCase{"TruncatedChunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 4096, false,
                         0, "", ""},
        ResponseReadCase{"ClosedInHead", "HTTP/1.1 200 OK\r\nContent-", 4096, false, 0, "", ""}),
    [](const ::testing::TestParamInfo<ResponseReadCase>& info) { return std::string(info.param.name); });

TEST(ReceiveResponse, CanonicalHeadersAllValues) {
  PieceReader in("HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-a: 1\r\nX-A: 2\r\nContent-Length: 0\r\n\r\n");
  clientHTTP client(nullptr, &in);
  Result<Response> res = client.ReceiveResponse();
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Headers.GetKeyValue("Content-Type"), "text/plain");
  // Both spellings fall under one key, with the values in the order received. The extra
  // parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(res->Headers.GetKeyValues("X-A"), (std::vector<std::string>{"1", "2"}));
}

TEST(ReceiveResponse, ReadErrorInBodyIsReturned) {
  // With no length given, the end of the stream ends the body. A read error must not be taken for
  // that end, or "partial" would pass as a complete response.
  PieceReader in("HTTP/1.1 200 OK\r\n\r\npartial", 4096, Error("pipe broken"));
  clientHTTP client(nullptr, &in);
  Result<Response> res = client.ReceiveResponse();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Text(), "pipe broken");
}

}  // namespace
}  // namespace hv::protocol::http
