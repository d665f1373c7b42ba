/*
 * Drives the server side of the HTTP transport over in-memory streams, with no socket or pipe.
 * Request tests feed raw bytes through a reader that can hand them out in small pieces, then look
 * at the parsed Request and pull its body, which is read from the stream only on demand. Response
 * tests send a Response into a StringWriter and compare the exact bytes. Because the body is lazy,
 * a bad or oversized one lets ReceiveRequest succeed and fails later, when the body is read. A
 * test that uses one direction passes null for the other stream.
 */
#include "lib/plugin/protocol/http/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib/plugin/test_streams.h"

namespace hv::protocol::http {
namespace {

using testing::GeneratedBodyReader;
using testing::PieceReader;
using testing::StringWriter;

// One request as raw bytes and what should come of it. When ok is false, the path, headers, body
// and body_read fields are not looked at.
struct ParseCase {
  const char* name;
  std::string wire;
  std::size_t piece;  // bytes per read of the underlying stream
  bool ok;
  std::string path;
  std::map<std::string, std::vector<std::string>> headers;  // expected subset
  std::string body;
  std::size_t body_read;  // bytes per body read by the handler
};

class ReceiveRequestTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReceiveRequestTest, Parses) {
  const ParseCase& c = GetParam();
  PieceReader in(c.wire, c.piece);
  StringWriter out;
  serverHTTP server(&in, &out);
  Result<Request> req = server.ReceiveRequest();
  if (!c.ok) {
    // A bad request may fail in either of two places, and the row does not say which: in
    // ReceiveRequest for a broken head, or in ReadAll for a broken body.
    bool failed = !req.ok();
    if (req.ok()) {
      // A malformed body shows when the body is read.
      Result<std::string> body = ReadAll(req->Body.get());
      failed = !body.ok();
    }
    EXPECT_TRUE(failed);
    if (!req.ok()) {
      // A connection that closes partway through the head is an error, not the quiet "no request"
      // result, which is kept for a stream that ends before its first byte.
      EXPECT_FALSE(IsNoRequest(req.error())) << req.error().Text();
    }
    return;
  }
  ASSERT_TRUE(req.ok()) << req.error().Text();
  EXPECT_EQ(req->Path, c.path);
  // Runs before the body is read, so trailer fields after the last chunk cannot have been seen
  // yet. ChunkedSmallReads relies on this when it expects no values for X-Trailer.
  for (const auto& [name, values] : c.headers) EXPECT_EQ(req->Headers.GetKeyValues(name), values) << name;
  EXPECT_TRUE(req->Params.empty());
  EXPECT_EQ(req->TransactionID, "");
  ASSERT_NE(req->Body, nullptr);
  std::string body;
  std::vector<char> buffer(c.body_read);
  for (;;) {
    Result<std::size_t> n = req->Body->Read(buffer);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    // Zero bytes with no error marks the end of the body. A read may return less than the buffer
    // holds, so a short read does not mean the end.
    if (*n == 0) break;
    ASSERT_LE(*n, c.body_read);
    body.append(buffer.data(), *n);
  }
  EXPECT_EQ(body, c.body);
  EXPECT_TRUE(out.out.empty()) << "reading writes nothing";
}

// Two chunks of 5 and 7 bytes that decode to the 12 bytes "hello, world". The chunk extension
// ";ext=1" and the trailer field must not show up in the body.
const std::string kChunked =
    "POST /action HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n";

// Piece sizes of 1, 3 and 5 split names, line ends and chunk sizes across reads, so the parser has
// to keep its state between them. In CanonicalNamesAllValues the blanks around "abc" are dropped,
// and X-MULTI and x-multi merge under X-Multi with their values in order of arrival. ClosedInBody
// and BadContentLength are accepted as failures wherever they surface.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveRequestTest,
    ::testing::Values(
        ParseCase{"GetNoBody", "GET /versionInfo HTTP/1.1\r\nHost: x\r\n\r\n", 4096, true, "/versionInfo",
                  {{"Host", {"x"}}}, "", 16},
        ParseCase{"NoHostNeeded", "GET /x HTTP/1.1\r\n\r\n", 4096, true, "/x", {}, "", 16},
        ParseCase{"AnyMethod", "BREW /x?y=1 HTTP/1.0\r\n\r\n", 4096, true, "/x?y=1", {}, "", 16},
        ParseCase{"AnyMethodSplitAcrossReads", "M-SEARCH /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", 1, true, "/x",
                  {}, "ok", 16},
        ParseCase{"ConnectIsOrdinary", "CONNECT /versionInfo HTTP/1.1\r\n\r\n", 4096, true, "/versionInfo", {}, "",
                  16},
        ParseCase{"MethodNotAToken", "GE(T / HTTP/1.1\r\n\r\n", 4096, false, "", {}, "", 16},
        ParseCase{"MissingMethod", " / HTTP/1.1\r\n\r\n", 4096, false, "", {}, "", 16},
        ParseCase{"ContentLength", "POST /action HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", 4096, true,
                  "/action", {{"Content-Length", {"11"}}}, "hello world", 4096},
        ParseCase{"ContentLengthOneByteReads", "POST /a HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", 1, true,
                  "/a", {}, "hello world", 3},
        ParseCase{"BytesAfterBodyNotRead", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGARBAGE", 4096, true, "/a",
                  {}, "hi", 4096},
        ParseCase{"Chunked", kChunked, 4096, true, "/action", {{"Transfer-Encoding", {"chunked"}}}, "hello, world",
                  4096},
        ParseCase{"ChunkedSmallReads", kChunked, 3, true, "/action", {{"X-Trailer", {}}}, "hello, world", 2},
        ParseCase{"CanonicalNamesAllValues",
                  "GET / HTTP/1.1\r\nx-request-id:  abc  \r\nX-MULTI: 1\r\nx-multi: 2\r\nX-Empty:\r\n\r\n", 5, true,
                  "/", {{"X-Request-Id", {"abc"}}, {"X-Multi", {"1", "2"}}, {"X-Empty", {""}}}, "", 16},
        ParseCase{"MalformedRequestLine", "THIS IS NOT HTTP\r\n\r\n", 4096, false, "", {}, "", 16},
        ParseCase{"MalformedVersion", "GET / HTTP/9.9\r\n\r\n", 4096, false, "", {}, "", 16},
        ParseCase{"MalformedHeader", "GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", 4096, false, "", {}, "", 16},
        ParseCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", 4096, false, "", {}, "", 16},
        ParseCase{"ClosedInHead", "GET / HTTP/1.1\r\nHost:", 4096, false, "", {}, "", 16},
        ParseCase{"ClosedInBody", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 4096, false, "", {}, "", 16},
        ParseCase{"BadChunkSize", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 4096, false, "", {},
                  "", 16},
        ParseCase{"BadContentLength", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 4096, false, "", {}, "", 16}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ReceiveRequest, ClosedBeforeFirstByteIsNoRequest) {
  // An empty stream with no error stands for a peer that closed without sending a request.
  PieceReader in("");
  StringWriter out;
  serverHTTP server(&in, &out);
  Result<Request> req = server.ReceiveRequest();
  ASSERT_FALSE(req.ok());
  EXPECT_TRUE(IsNoRequest(req.error()));
}

TEST(ReceiveRequest, ReadErrorBeforeFirstByteIsAnError) {
  // The third argument is the error the stream reports once its data is used up, here at once. It
  // must come back with its own text instead of being taken for a clean close.
  PieceReader in("", 4096, Error("pipe broken"));
  serverHTTP server(&in, nullptr);
  Result<Request> req = server.ReceiveRequest();
  ASSERT_FALSE(req.ok());
  EXPECT_FALSE(IsNoRequest(req.error()));
  EXPECT_EQ(req.error().Text(), "pipe broken");
}

TEST(ReceiveRequest, OversizedHeadIsRefused) {
  // The single header value is twice the limit on its own, so the head is too large whatever the
  // other lines add.
  std::string wire = "GET / HTTP/1.1\r\nX-Big: " + std::string(2 * kMaxHeaderBytes, 'a') + "\r\n\r\n";
  PieceReader in(wire);
  serverHTTP server(&in, nullptr);
  Result<Request> req = server.ReceiveRequest();
  ASSERT_FALSE(req.ok());
  EXPECT_FALSE(IsNoRequest(req.error()));
  // If the server looked at the size only after reading the whole head, all of wire would be
  // consumed and this would fail.
  EXPECT_LT(in.consumed(), wire.size()) << "reading stops at the limit";
}

TEST(ReceiveRequest, LargeBodyIsStreamedFromTheConnection) {
  constexpr std::size_t kBodySize = kMaxBodyBytes;  // the largest body a request may carry
  const std::string head = "POST /action HTTP/1.1\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
  GeneratedBodyReader in(head, kBodySize);
  serverHTTP server(&in, nullptr);
  Result<Request> req = server.ReceiveRequest();
  ASSERT_TRUE(req.ok()) << req.error().Text();
  // Parsing the head may pull in the start of the body, as both can share one buffer, but no more
  // than that one buffer.
  EXPECT_LE(in.pulled(), kReadBufferSize) << "the body is not read in advance";

  std::size_t total = 0;
  char buffer[1000];
  bool content_ok = true;
  for (;;) {
    Result<std::size_t> n = req->Body->Read(buffer);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    if (*n == 0) break;
    // The generated body repeats the alphabet by offset, so lost, repeated or reordered bytes show
    // up. The offset runs over the whole body, not the buffer: at offset 1000 the letter is 'a' +
    // 1000 % 26, which is 'm'. One flag collects the result, so a mismatch gives one failure and
    // not one for each byte.
    for (std::size_t i = 0; i < *n; ++i) content_ok &= buffer[i] == static_cast<char>('a' + (total + i) % 26);
    total += *n;
    // Never more than one buffer of the stream ahead of what the handler consumed.
    ASSERT_LE(in.pulled(), head.size() + total + kReadBufferSize);
  }
  EXPECT_EQ(total, kBodySize);
  EXPECT_TRUE(content_ok);
}

TEST(ReceiveRequest, BodiesBeyondTheLimitFailToRead) {
  // Declared too large: the first body read fails, without reading further.
  {
    // 50u << 20 is 52428800 bytes. The length is declared in the head, so the server can refuse
    // the body without counting it.
    const std::string head = "POST /action HTTP/1.1\r\nContent-Length: " + std::to_string(50u << 20) + "\r\n\r\n";
    GeneratedBodyReader in(head, 50u << 20);
    serverHTTP server(&in, nullptr);
    Result<Request> req = server.ReceiveRequest();
    // The size does not fail the request itself. A caller still gets the path and headers, and
    // meets the error only when it reads the body.
    ASSERT_TRUE(req.ok()) << req.error().Text();
    Result<std::string> body = ReadAll(req->Body.get());
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().Text(), "http: request body too large");
    EXPECT_LE(in.pulled(), kReadBufferSize);
  }
  // Chunked, so only counting finds it: reading fails once the limit is passed.
  for (std::size_t size : {kMaxBodyBytes, kMaxBodyBytes + 1}) {
    std::string wire = "POST /action HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t left = size; left > 0;) {
      // Chunk sizes are written in hexadecimal, so a full chunk of 65536 bytes starts with
      // "10000". That line and its terminating zero fit easily in len. The last chunk takes what
      // is left, so the sizes add up to exactly size.
      const std::size_t n = std::min<std::size_t>(left, 65536);
      char len[16];
      std::snprintf(len, sizeof len, "%zx\r\n", n);
      wire += len + std::string(n, 'c') + "\r\n";
      left -= n;
    }
    wire += "0\r\n\r\n";
    PieceReader in(wire);
    serverHTTP server(&in, nullptr);
    Result<Request> req = server.ReceiveRequest();
    ASSERT_TRUE(req.ok()) << req.error().Text();
    Result<std::string> body = ReadAll(req->Body.get());
    if (size <= kMaxBodyBytes) {
      ASSERT_TRUE(body.ok()) << body.error().Text();
      EXPECT_EQ(body->size(), size);
    } else {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error().Text(), "http: request body too large");
    }
  }
}

TEST(ReceiveRequest, RoutesFirstMatchAndPathParams) {
  std::vector<std::string> called;
  auto route = [&](std::string path, std::string tag) {
    // The handler holds called by reference, so it must not outlive the test body. It copies tag,
    // because the parameter is gone by the time the handler runs.
    return Route{std::move(path), [&called, tag](const Request&) -> Result<Response> {
                   called.push_back(tag);
                   return NewResponse();
                 }};
  };
  struct Case {
    std::string target;
    std::string tag;  // empty: no route
    std::map<std::string, std::string, std::less<>> params;
  };
  const std::vector<Case> cases = {
      {"/versionInfo", "version", {}},
      {"/versionInfo?a=1", "version", {}},
      {"/versionInfo/", "", {}},
      {"/dup", "first", {}},
      {"/vm/7/state", "vm", {{"id", "7"}}},
      {"/nothing", "", {}},
  };
  for (const Case& c : cases) {
    PieceReader in("GET " + c.target + " HTTP/1.1\r\n\r\n");
    auto server = ServerHTTPFactory{}.GetServer(&in, nullptr);
    // Two calls show that a later one adds to the earlier routes and does not replace them. /dup
    // is in both, and the one registered first must win.
    server->RegisterRoutes({route("/versionInfo", "version"), route("/dup", "first")});
    server->RegisterRoutes({route("/dup", "second"), route("/vm/{id}/state", "vm")});
    called.clear();
    Result<Request> req = server->ReceiveRequest();
    ASSERT_TRUE(req.ok()) << c.target;
    // Path keeps the target as sent, with its query, even though the query is ignored for
    // matching: "/versionInfo?a=1" finds the route of "/versionInfo".
    EXPECT_EQ(req->Path, c.target);
    if (c.tag.empty()) {
      // An unknown path is still a successful request, only without a route, so the caller must
      // check Route before using it.
      EXPECT_FALSE(req->Route.has_value()) << c.target;
      continue;
    }
    ASSERT_TRUE(req->Route.has_value()) << c.target;
    // Running the handler is how the test learns which route was attached: it leaves its tag in
    // called, which was cleared for this case.
    ASSERT_TRUE(req->Route->Handle(*req).ok());
    EXPECT_EQ(called, std::vector<std::string>{c.tag}) << c.target;
    EXPECT_EQ(req->PathParams, c.params) << c.target;
  }
}

TEST(ReceiveRequest, WithoutRoutesNothingMatches) {
  PieceReader in("GET /x HTTP/1.1\r\n\r\n");
  serverHTTP server(&in, nullptr);
  Result<Request> req = server.ReceiveRequest();
  ASSERT_TRUE(req.ok());
  EXPECT_FALSE(req->Route.has_value());
}

struct ResponseCase {
  const char* name;
  Response response;
  std::string wire;
};

// Builds a Response for the table. Names go in through SetKeyValues exactly as given, which lets a
// row hold both "a" and "A", or names that are not valid on the wire.
Response MakeResponse(int status, std::vector<std::pair<std::string, std::vector<std::string>>> headers,
                      std::optional<std::string> body, std::string txn = "") {
  Response r = NewResponse();
  r.Status = status;
  for (auto& [k, v] : headers) r.Headers.SetKeyValues(k, std::move(v));
  r.Body = std::move(body);
  r.TransactionID = std::move(txn);
  return r;
}

class SendResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(SendResponseTest, ExactBytes) {
  const ResponseCase& c = GetParam();
  StringWriter out;
  serverHTTP server(nullptr, &out);
  ASSERT_TRUE(server.SendResponse(c.response).ok());
  EXPECT_EQ(out.out, c.wire);
  // Head and body must go out together in one write, so a response is never handed to the stream
  // in parts.
  EXPECT_EQ(out.writes, 1) << "one write";
}

Response ErrorResponse() {
  Response r = NewResponse();
  r.SetError(404, Error("ErrInvalidPluginPath"));
  return r;
}

// Connection: close comes first, then the other fields in byte order, which puts upper case before
// lower case: A, B, X-Request-Id, a, b. X-Request-Id is written even when the transaction ID is
// empty, and replaces a header of that name. Content-Type is guessed only for status 200 with a
// non-empty body and no type set. Line breaks in a value turn into blanks and the ends are
// trimmed, so "  a\r\nb\n  " becomes "a  b". Framing fields set by the caller are dropped, since
// the body ends when the connection closes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendResponseTest,
    ::testing::Values(
        ResponseCase{"JsonSniffedAsText",
                     MakeResponse(200, {{"Varentide-Plugin-Persist-Data", {"true"}}}, R"({"a":1})", "txn-1"),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Varentide-Plugin-Persist-Data: true\r\nX-Request-Id: txn-1\r\n\r\n{\"a\":1}"},
        ResponseCase{"HtmlSniffed", MakeResponse(200, {}, "  <html><body>x"),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
                     "X-Request-Id: \r\n\r\n  <html><body>x"},
        ResponseCase{"BinarySniffed", MakeResponse(200, {}, std::string("\x01\x02\x03", 3)),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
                     "X-Request-Id: \r\n\r\n\x01\x02\x03"},
        ResponseCase{"ExplicitContentTypeKept", MakeResponse(200, {{"Content-Type", {"application/json"}}}, "{}"),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
                     "X-Request-Id: \r\n\r\n{}"},
        ResponseCase{"EmptyBodyNotSniffed", MakeResponse(200, {}, ""),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
        ResponseCase{"NoBody", MakeResponse(200, {}, std::nullopt),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
        ResponseCase{"Non200NotSniffed", MakeResponse(500, {}, "boom"),
                     "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nX-Request-Id: \r\n\r\nboom"},
        ResponseCase{"ErrorResponse", ErrorResponse(),
                     "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                     "Varentide-Plugin-Error-Code: ErrInvalidPluginPath\r\nX-Request-Id: \r\n\r\n"
                     "ErrInvalidPluginPath"},
        ResponseCase{"UnknownStatusEmptyReason", MakeResponse(599, {}, std::nullopt),
                     "HTTP/1.1 599 \r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
        ResponseCase{"SortedByteOrderEveryValue",
                     MakeResponse(201, {{"b", {"2"}}, {"A", {"1", "one"}}, {"a", {"3"}}, {"B", {"4"}}}, std::nullopt),
                     "HTTP/1.1 201 Created\r\nConnection: close\r\nA: 1\r\nA: one\r\nB: 4\r\n"
                     "X-Request-Id: \r\na: 3\r\nb: 2\r\n\r\n"},
        ResponseCase{"RequestIdFromTransactionReplacesHeader",
                     MakeResponse(204, {{"X-Request-Id", {"stale", "older"}}}, std::nullopt, "fresh"),
                     "HTTP/1.1 204 No Content\r\nConnection: close\r\nX-Request-Id: fresh\r\n\r\n"},
        ResponseCase{"ValueLineBreaksAndBlanks", MakeResponse(202, {{"X-V", {"  a\r\nb\n  "}}}, std::nullopt),
                     "HTTP/1.1 202 Accepted\r\nConnection: close\r\nX-Request-Id: \r\nX-V: a  b\r\n\r\n"},
        ResponseCase{"InvalidNamesAndFramingFieldsDropped",
                     MakeResponse(200,
                                  {{"Bad\r\nName", {"x"}},
                                   {"", {"y"}},
                                   {"Content-Length", {"999"}},
                                   {"Connection", {"keep-alive"}},
                                   {"Transfer-Encoding", {"chunked"}}},
                                  std::nullopt),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

TEST(SendResponse, ReasonPhrases) {
  // A code without a known phrase gives an empty text, not an error. SendResponse then writes the
  // status line with nothing after the blank, as in the 599 row above.
  const std::vector<std::pair<int, std::string>> cases = {
      {100, "Continue"}, {200, "OK"}, {404, "Not Found"}, {500, "Internal Server Error"},
      {503, "Service Unavailable"}, {418, "I'm a teapot"}, {299, ""}, {999, ""}};
  for (const auto& [status, text] : cases) EXPECT_EQ(StatusText(status), text) << status;
}

TEST(SendResponse, StatusOutOfRangeWritesNothing) {
  // 99 and 1000 lie just outside the three-digit range. The status must be checked before anything
  // is written, or the peer would get part of a response.
  for (int status : {0, 99, 1000, -200}) {
    StringWriter out;
    serverHTTP server(nullptr, &out);
    Response r = NewResponse();
    r.Status = status;
    EXPECT_FALSE(server.SendResponse(r).ok()) << status;
    EXPECT_TRUE(out.out.empty());
  }
}

TEST(SendResponse, WriteErrorIsReturned) {
  StringWriter out;
  out.fail_ = true;
  serverHTTP server(nullptr, &out);
  Error err = server.SendResponse(NewResponse());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "write failed");
}

TEST(SendResponse, ReadableByTheClientSide) {
  // A response written by the server reads back through the client side, ended by close.
  Response r = NewResponse();
  r.Headers.SetKeyValue("Varentide-Plugin-Broker-Path", "/inventory");
  r.Body = std::string(10000, 'q');
  r.TransactionID = "t-9";
  StringWriter out;
  serverHTTP server(nullptr, &out);
  ASSERT_TRUE(server.SendResponse(r).ok());
  // Pieces of 7 bytes split the status line and the headers, so the client cannot count on whole
  // lines per read.
  PieceReader in(out.out, 7);
  clientHTTP client(nullptr, &in);
  Result<Response> back = client.ReceiveResponse();
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->Status, 200);
  EXPECT_EQ(back->Body, r.Body);
  // The ID travels as the X-Request-Id header and is turned back into TransactionID on the client
  // side.
  EXPECT_EQ(back->TransactionID, "t-9");
  EXPECT_EQ(back->Headers.GetKeyValue("Varentide-Plugin-Broker-Path"), "/inventory");
  EXPECT_EQ(back->Headers.GetKeyValue("Connection"), "close");
}

}  // namespace
}  // namespace hv::protocol::http
