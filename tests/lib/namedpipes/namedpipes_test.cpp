/*
 * Runs one set of pipe tests on each implementation that Backends() returns, using the Backend
 * entry for whatever differs between them. A typical test makes a listener, gets a connected pair
 * from Connect, which accepts on a second thread while dialing on its own, and then moves bytes
 * with WriteAsync on one side and ReadAll on the other. The futures hold references to listeners
 * and connections, so these must be declared first and outlive them. The last tests need no
 * backend and check error values, the input pipe configuration and the choice of implementation.
 */
#include "lib/namedpipes/namedpipes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "tests/lib/namedpipes/backends.h"

namespace hv::namedpipes {
namespace {

using namespace std::chrono_literals;
using testing::Backend;
using ::testing::HasSubstr;

constexpr auto kShort = 150ms;  // a time-out meant to pass
constexpr auto kLong = 10s;     // a time-out meant not to pass

// Gathers bytes over as many reads as it takes, since one Read may return only part of what was
// written. It stops early on an error, which it records as a failure, or at the end of the stream,
// so the caller's comparison sees a short string. The last read may bring more than want, and want
// 0 returns at once without reading.
std::string ReadAll(Conn& conn, std::size_t want) {
  std::string out;
  char buf[256];
  while (out.size() < want) {
    auto n = conn.Read(std::span<char>(buf, sizeof buf));
    if (!n.ok()) {
      ADD_FAILURE() << "read: " << n.error().Text();
      break;
    }
    // A good read of 0 bytes means the peer has closed; without this the loop would spin for ever.
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Writes on another thread: a pipe with no buffer (size 0 lets some systems choose none)
// completes a write only once the peer reads it.
std::future<Error> WriteAsync(Conn& conn, std::string data) {
  // The data moves into the task so that it lives as long as the write, while conn is only
  // referenced. Asking for a real thread matters: a deferred task would not start until get(),
  // after the read that waits for its bytes. The future's destructor also waits for the write to
  // end.
  return std::async(std::launch::async, [&conn, data = std::move(data)] { return conn.Write(data); });
}

// The helpers return values, and a fatal ASSERT works only in functions returning void. They
// therefore record a failure and return nullptr, which the tests check before using the result.
class PipeTest : public ::testing::TestWithParam<Backend> {
 protected:
  const Backend& b() const { return GetParam(); }

  std::unique_ptr<Listener> MustListen(const std::string& name, const PipeConfig& config = {}) {
    auto listener = b().server->CreatePipe(name, config);
    EXPECT_TRUE(listener.ok()) << listener.error().Text();
    return listener.ok() ? std::move(listener).value() : nullptr;
  }

  std::unique_ptr<Conn> MustDial(const std::string& name, std::chrono::milliseconds timeout = kLong) {
    auto conn = b().client->DialPipe(name, timeout);
    EXPECT_TRUE(conn.ok()) << conn.error().Text();
    return conn.ok() ? std::move(conn).value() : nullptr;
  }

  // A connected pair: (server side, client side).
  std::pair<std::unique_ptr<Conn>, std::unique_ptr<Conn>> Connect(Listener& listener, const std::string& name) {
    // Accept runs on another thread so that both ends are under way together. Where a client
    // cannot connect before an Accept is waiting, dialing first and accepting afterwards would
    // just use up the dial's time-out.
    auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
    auto client = MustDial(name);
    auto server = accepted.get();
    EXPECT_TRUE(server.ok()) << server.error().Text();
    return {server.ok() ? std::move(server).value() : nullptr, std::move(client)};
  }
};

TEST_P(PipeTest, BytesTravelBothWaysAndCloseIsEndOfStream) {
  const std::string name = testing::UniquePipeName("roundtrip");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->Addr().String(), name);
  EXPECT_EQ(listener->Addr().Network(), "pipe");

  auto [server, client] = Connect(*listener, name);
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->RemoteAddr().String(), name);
  EXPECT_EQ(server->LocalAddr().String(), name);

  const std::string request = "GET /version HTTP/1.1\r\n\r\n";
  auto sent = WriteAsync(*client, request);
  EXPECT_EQ(ReadAll(*server, request.size()), request);
  // Asked for only after the read, since the write may not complete until its bytes have been
  // taken.
  EXPECT_TRUE(sent.get().ok());

  const std::string response(100000, 'x');  // more than one system buffer
  auto writer = std::async(std::launch::async, [&] { return server->Write(response); });
  // ReadAll takes at most 256 bytes at a time, so this needs at least 391 reads while the writer
  // is still busy.
  EXPECT_EQ(ReadAll(*client, response.size()), response);
  EXPECT_TRUE(writer.get().ok());

  EXPECT_TRUE(server->Close().ok());
  char buf[8];
  // All bytes have been read by now, so the next thing the client sees is the close itself: a
  // successful read of 0 bytes, not an error.
  auto n = client->Read(std::span<char>(buf, sizeof buf));
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(*n, 0u) << "peer close reads as end of stream";

  EXPECT_TRUE(client->Close().ok());
  EXPECT_TRUE(client->Close().ok()) << "second close is harmless";
  EXPECT_TRUE(listener->Close().ok());
}

// Two outcomes are allowed, depending on the backend: an immediate error that names the operation
// and the path and is no time-out, or a time-out with the backend's own text once 150 ms have
// passed.
TEST_P(PipeTest, DialingANameNobodyServes) {
  const std::string name = testing::UniquePipeName("missing");
  auto conn = b().client->DialPipe(name, kShort);
  ASSERT_FALSE(conn.ok());
  if (b().dial_missing_fails_at_once) {
    const PathError* path_error = AsPathError(conn.error());
    ASSERT_NE(path_error, nullptr) << conn.error().Text();
    EXPECT_EQ(path_error->Op, "open");
    EXPECT_THAT(conn.error().Text(), ::testing::StartsWith("open " + name + ": "));
    EXPECT_FALSE(IsTimeout(conn.error()));
  } else {
    EXPECT_TRUE(IsTimeout(conn.error()));
    EXPECT_EQ(conn.error().Text(), b().dial_timeout_text(name));
  }
}

TEST_P(PipeTest, BusyServerMakesTheClientWaitUntilItAcceptsAgain) {
  const std::string name = testing::UniquePipeName("busy");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  auto [first, first_client] = Connect(*listener, name);  // the server is now busy with it
  ASSERT_NE(first, nullptr);
  std::vector<std::unique_ptr<Conn>> queued;
  // Fills the places where a client can connect without being accepted, so that the next dial has
  // to wait. With a count of 0 nothing is queued.
  for (int i = 0; i < b().queued_clients_before_busy; ++i) queued.push_back(MustDial(name));

  auto timed_out = b().client->DialPipe(name, kShort);
  ASSERT_FALSE(timed_out.ok()) << "dial succeeded although nobody accepts";
  EXPECT_TRUE(IsTimeout(timed_out.error())) << timed_out.error().Text();
  EXPECT_EQ(timed_out.error().Text(), b().dial_timeout_text(name));

  // This dial starts while the server is still busy and must succeed once the Accepts below make
  // room, well within its ten seconds.
  auto waiting = std::async(std::launch::async, [&] { return b().client->DialPipe(name, kLong); });
  std::unique_ptr<Conn> accepted;
  // Takes one connection more than were queued: with 0 queued a single Accept, with 2 queued
  // three. Each assignment drops the previous connection, so accepted ends up as the last one, and
  // reading "late" from it shows that it belongs to the waiting dial.
  for (int i = 0; i <= b().queued_clients_before_busy; ++i) {
    auto next = listener->Accept();
    ASSERT_TRUE(next.ok()) << next.error().Text();
    accepted = std::move(next).value();
  }
  auto late = waiting.get();
  ASSERT_TRUE(late.ok()) << late.error().Text();
  auto sent = WriteAsync(**late, "late");
  EXPECT_EQ(ReadAll(*accepted, 4), "late");
  EXPECT_TRUE(sent.get().ok());
  EXPECT_TRUE(listener->Close().ok());
}

TEST_P(PipeTest, CloseInterruptsAWaitingAcceptAndLaterAcceptsFailAtOnce) {
  const std::string name = testing::UniquePipeName("closeaccept");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  auto pending = std::async(std::launch::async, [&] { return listener->Accept(); });
  std::this_thread::sleep_for(50ms);  // let the Accept start waiting (either order must work)
  EXPECT_TRUE(listener->Close().ok());
  auto interrupted = pending.get();
  ASSERT_FALSE(interrupted.ok());
  // The text of an interrupted Accept and that of an Accept made after the close may differ by
  // backend, hence two expected strings; IsListenerClosed must recognise the interrupted one
  // whatever its wording.
  EXPECT_EQ(interrupted.error().Text(), b().listener_closed_text);
  EXPECT_TRUE(IsListenerClosed(interrupted.error()));

  auto later = listener->Accept();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().Text(), b().accept_after_close_text);
  EXPECT_TRUE(listener->Close().ok()) << "second close is harmless";

  // The name is free again.
  auto again = b().server->CreatePipe(name, {});
  // Creating the same name again would fail if the closed listener still held on to it.
  ASSERT_TRUE(again.ok()) << again.error().Text();
  (*again)->Close().IgnoreError();
}

TEST_P(PipeTest, ClosingAConnectionInterruptsAWaitingRead) {
  const std::string name = testing::UniquePipeName("closeread");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  auto [server, client] = Connect(*listener, name);
  ASSERT_NE(server, nullptr);
  auto reader = std::async(std::launch::async, [&] {
    // The buffer belongs to the task, so it stays valid for as long as the read may write into it.
    char buf[16];
    return server->Read(std::span<char>(buf, sizeof buf));
  });
  // Gives the read time to start waiting. Should it start only after the close, it must fail all
  // the same.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server->Close().ok());
  auto result = reader.get();
  ASSERT_FALSE(result.ok()) << "read returned " << *result;
  // An empty expected text means that the backend has no fixed wording, so only the failure itself
  // is checked.
  if (!b().read_closed_text.empty()) {
    EXPECT_EQ(result.error().Text(), b().read_closed_text);
    EXPECT_TRUE(IsFileClosed(result.error()));
  }
  char buf[4];
  // A closed connection stays closed: later reads and writes must fail, not wait for a peer.
  EXPECT_FALSE(server->Read(std::span<char>(buf, sizeof buf)).ok()) << "read after close";
  EXPECT_FALSE(server->Write("x").ok()) << "write after close";
  EXPECT_TRUE(listener->Close().ok());
}

TEST_P(PipeTest, ReadDeadlines) {
  const std::string name = testing::UniquePipeName("deadline");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  auto [server, client] = Connect(*listener, name);
  ASSERT_NE(server, nullptr);
  char buf[16];

  // A deadline that passes while the read waits.
  ASSERT_TRUE(server->SetReadDeadline(Clock::now() + kShort).ok());
  // The client has sent nothing yet, so only the deadline can end this read.
  auto waited = server->Read(std::span<char>(buf, sizeof buf));
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(IsTimeout(waited.error()));
  EXPECT_EQ(waited.error().Text(), b().read_timeout_text(name));

  // A deadline in the past.
  auto sent = WriteAsync(*client, "data");
  // The deadline is set while data is on its way. Backends differ here: some fail the read at
  // once, others treat a past deadline as none and return bytes.
  ASSERT_TRUE(server->SetReadDeadline(Clock::now() - 1s).ok());
  auto past = server->Read(std::span<char>(buf, sizeof buf));
  if (b().past_read_deadline_times_out) {
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().Text(), "i/o timeout");
    EXPECT_TRUE(IsTimeout(past.error()));
  } else {
    ASSERT_TRUE(past.ok()) << past.error().Text();
  }

  // No deadline again: the data (still there, or the rest of it) is read.
  ASSERT_TRUE(server->SetDeadline(kNoDeadline).ok());
  // Keeps what the previous read may have taken, so that only the rest is requested. If it
  // returned all 4 bytes, ReadAll is asked for 0 and returns at once; if it timed out, all 4 are
  // still to come.
  std::string got = past.ok() ? std::string(buf, *past) : std::string();
  got += ReadAll(*server, 4 - got.size());
  EXPECT_EQ(got, "data");
  EXPECT_TRUE(sent.get().ok());
  // A second exchange shows that the expired deadlines have not damaged the connection.
  auto sent_more = WriteAsync(*client, "more");
  EXPECT_EQ(ReadAll(*server, 4), "more");
  EXPECT_TRUE(sent_more.get().ok());
  EXPECT_TRUE(listener->Close().ok());
}

// A server reading a request within a time limit cuts off a client that sends nothing and
// one that trickles a byte at a time alike, and a server writing within a limit is not held
// by a client that never reads.
TEST_P(PipeTest, TimeLimitsCutOffSilentTricklingAndNonReadingClients) {
  const std::string name = testing::UniquePipeName("limit");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  constexpr auto kLimit = 300ms;
  constexpr auto kHangGuard = 5s;  // far beyond the limit; only against a hung test
  char buf[64];

  {  // Silent.
    auto [server, client] = Connect(*listener, name);
    ASSERT_NE(server, nullptr);
    const auto start = Clock::now();
    // The reader takes a point in time, fixed before the first read, whereas DeadlineWriter below
    // takes a duration.
    DeadlineReader in(*server, start + kLimit);
    auto n = in.Read(std::span<char>(buf, sizeof buf));
    const auto took = Clock::now() - start;
    ASSERT_FALSE(n.ok());
    EXPECT_TRUE(IsTimeout(n.error())) << n.error().Text();
    // The 20 ms leave room for a timer that fires a little early.
    EXPECT_GE(took, kLimit - 20ms);
    EXPECT_LT(took, kHangGuard);
  }
  {  // A byte every 50 ms, for much longer than the limit.
    auto [server, client] = Connect(*listener, name);
    ASSERT_NE(server, nullptr);
    std::atomic<bool> stop{false};
    // The thread uses the client by pointer and stop by reference; both outlive it because it is
    // joined before the block ends. Its own time bound keeps it from running on if stop is never
    // set.
    std::thread trickle([&, c = client.get()] {
      const auto until = Clock::now() + kHangGuard;
      while (!stop && Clock::now() < until) {
        // Fails once the server side is closed, which ends the thread as well.
        if (!c->Write("x").ok()) break;
        std::this_thread::sleep_for(50ms);
      }
    });
    const auto start = Clock::now();
    DeadlineReader in(*server, start + kLimit);
    std::size_t got = 0;
    Error err;
    // Each read succeeds with what has arrived, so only the overall deadline can end the loop. A
    // limit that began afresh with every read would never expire, as a byte comes every 50 ms and
    // the limit is 300 ms.
    for (;;) {
      auto n = in.Read(std::span<char>(buf, sizeof buf));
      if (!n.ok()) {
        err = n.error();
        break;
      }
      // An end of stream leaves err without an error, and the time-out check below then fails.
      if (*n == 0) break;
      got += *n;
    }
    const auto took = Clock::now() - start;
    stop = true;
    // The order matters: stop is set first, then the close releases a write that may be waiting,
    // and only then is join sure to return.
    server->Close().IgnoreError();
    trickle.join();
    EXPECT_TRUE(IsTimeout(err)) << err.Text();
    // Proves that bytes did arrive before the cut-off, which sets this case apart from the silent
    // client.
    EXPECT_GT(got, 0u);
    EXPECT_GE(took, kLimit - 20ms);
    EXPECT_LT(took, kHangGuard - 1s);  // cut off while the client was still trickling
  }
  {  // A client that never reads what the server writes.
    auto [server, client] = Connect(*listener, name);
    ASSERT_NE(server, nullptr);
    const auto start = Clock::now();
    DeadlineWriter out(*server, kLimit);
    // 8 << 20 is 8388608 bytes, meant to be far more than a pipe buffers, so the write has to wait
    // for a reader that never comes.
    Error err = out.Write(std::string(8 << 20, 'a'));
    const auto took = Clock::now() - start;
    EXPECT_TRUE(IsTimeout(err)) << err.Text();
    EXPECT_LT(took, kHangGuard);
    EXPECT_TRUE(IsTimeout(out.Write("more")));  // past the limit: at once
  }
  listener->Close().IgnoreError();
}

TEST_P(PipeTest, AClientThatLeavesBeforeBeingAcceptedDoesNotBreakTheListener) {
  if (!b().client_can_connect_before_accept) GTEST_SKIP() << "clients see the pipe busy until Accept";
  const std::string name = testing::UniquePipeName("leaver");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  {
    // The inner scope destroys the connection at its end, so the client is gone before the
    // listener has accepted anything.
    auto leaver = MustDial(name);
    ASSERT_NE(leaver, nullptr);
  }  // closed before any Accept
  auto pending = std::async(std::launch::async, [&] { return listener->Accept(); });
  auto stayer = MustDial(name);
  ASSERT_NE(stayer, nullptr);
  // Sent before it is known which connection Accept returned. On its own thread the write can wait
  // until the right one is read.
  auto sent = WriteAsync(*stayer, "hi");
  auto conn = pending.get();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  char buf[4];
  auto n = (*conn)->Read(std::span<char>(buf, sizeof buf));
  ASSERT_TRUE(n.ok()) << n.error().Text();
  if (*n == 0) {
    // This system hands over the connection that already left: it reads as end of stream,
    // and the next Accept gets the client that stayed.
    auto next = listener->Accept();
    ASSERT_TRUE(next.ok()) << next.error().Text();
    EXPECT_EQ(ReadAll(**next, 2), "hi");
  } else {
    // A read may return only "h", so the comparison uses as much of "hi" as arrived.
    EXPECT_EQ(std::string(buf, *n), std::string("hi").substr(0, *n));
  }
  EXPECT_TRUE(sent.get().ok());
  EXPECT_TRUE(listener->Close().ok());
}

TEST_P(PipeTest, ThousandSequentialConnectionsLeakNothing) {
  const std::string name = testing::UniquePipeName("leak");
  auto listener = MustListen(name);
  ASSERT_NE(listener, nullptr);
  // One full connection: connect, send, read, close both ends. It returns false instead of
  // asserting, so that the caller can stop with the number of the round.
  auto one_round = [&] {
    auto [server, client] = Connect(*listener, name);
    if (server == nullptr || client == nullptr) return false;
    auto sent = WriteAsync(*client, "ping");
    if (ReadAll(*server, 4) != "ping") return false;
    if (!sent.get().ok()) return false;
    EXPECT_TRUE(server->Close().ok());
    EXPECT_TRUE(client->Close().ok());
    return true;
  };
  ASSERT_TRUE(one_round());  // warm-up: process-wide threads and ports exist from here on
  const std::int64_t before = testing::FreshHandleValue();
  // Stops at the first failed round, so one fault does not repeat itself through all the others.
  for (int i = 0; i < b().leak_rounds; ++i) ASSERT_TRUE(one_round()) << "round " << i;
  const std::int64_t after = testing::FreshHandleValue();
  // A leak of one handle per round would move the value by leak_rounds slots.
  EXPECT_LE(after, before + 64) << "before " << before << " after " << after;
  EXPECT_TRUE(listener->Close().ok());
}

// The backend's name becomes the suffix of each test's name. GoogleTest needs these suffixes to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Implementations, PipeTest, ::testing::ValuesIn(testing::Backends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

TEST(PipeErrors, KindsAndTexts) {
  struct Case {
    Error err;
    std::string text;
    // The expected answer of IsTimeout. It looks inside a wrapping path error: a time-out wrapped
    // as "open p: i/o timeout" still counts as one.
    bool timeout;
    // The expected answer of IsClosed. It goes by the kind of error, not by its words: a pipe
    // closed for write says "closed" and yet gives false.
    bool closed;
  };
  const Case cases[] = {
      {ErrTimeout(), "i/o timeout", true, false},
      {ErrFileClosed(), "file has already been closed", false, true},
      {ErrPipeListenerClosed(), "use of closed network connection", false, true},
      {ErrPipeWriteClosed(), "pipe has been closed for write", false, false},
      {MakePipeError("Pipe has been closed.", false), "Pipe has been closed.", false, true},
      {MakePipeError("Pipe IO timed out waiting for 'p'", true), "Pipe IO timed out waiting for 'p'", true, false},
      {MakePathError("open", R"(\\.\pipe\x)", Error("The system cannot find the file specified.", OsCode::Win32(2))),
       R"(open \\.\pipe\x: The system cannot find the file specified.)", false, false},
      {MakePathError("open", "p", ErrTimeout()), "open p: i/o timeout", true, false},
      {Error(std::make_shared<SddlConversionError>("D:bad", Error("The parameter is incorrect."))),
       "convert D:bad: The parameter is incorrect.", false, false},
      {Error("plain"), "plain", false, false},
      {Error(), "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_EQ(IsTimeout(c.err), c.timeout) << c.text;
    EXPECT_EQ(IsClosed(c.err), c.closed) << c.text;
  }
  // Wrapping an error in a path must keep the system's code, so that callers can still test for
  // it.
  EXPECT_EQ(MakePathError("open", "p", Error("x", OsCode::Errno(2))).code(), OsCode::Errno(2));
  // Kept in a variable so that the error outlives the pointer As returns, which is used in the
  // statements below.
  const Error timeout_err = ErrTimeout();
  const auto* timeout = timeout_err.As<TimeoutError>();
  ASSERT_NE(timeout, nullptr);
  EXPECT_TRUE(timeout->Temporary());
  // Being a time-out does not imply being temporary: a pipe error made with the time-out flag
  // denies it, while the plain time-out above affirms it.
  EXPECT_FALSE(MakePipeError("t", true).As<PipeError>()->Temporary());
}

TEST(PipeConfigTest, InputPipeConfiguration) {
  const PipeConfig empty = InputPipeConfig();
  EXPECT_EQ(empty.SecurityDescriptor, "");
  EXPECT_FALSE(empty.MessageMode);
  EXPECT_EQ(empty.InputBufferSize, 0);
  EXPECT_EQ(empty.OutputBufferSize, 0);
}

// Asking twice must give equal results, so that callers throughout the process share one server
// and one client. The name is checked against a set because the choice differs between systems.
TEST(PipeChoice, MadeOncePerProcess) {
  EXPECT_EQ(GetPipeServer(), GetPipeServer());
  EXPECT_EQ(GetPipeClient(), GetPipeClient());
  EXPECT_THAT(std::string(ImplementationName()), ::testing::AnyOf("posix", "primary", "fallback"));
}

}  // namespace
}  // namespace hv::namedpipes
