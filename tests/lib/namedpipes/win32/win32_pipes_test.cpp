/*
 * Tests what is particular to the Windows implementations: security descriptors, the first pipe
 * instance, the completion thread and message mode of the primary one, and the polling client of
 * the fallback. Most tests listen on a fresh name, run Accept on a second thread and dial from the
 * test thread. Reads and writes are also paired across threads, because a write may complete only
 * when the peer reads. The last test checks which implementation the library picks. Some
 * expectations depend on the system, so Wine is detected at run time.
 */
#include "lib/namedpipes/win32/primary/pipes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "lib/namedpipes/win32/api.h"
#include "lib/namedpipes/win32/fallback/pipes.h"
#include "tests/lib/namedpipes/backends.h"

namespace hv::namedpipes {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Gives the access list of a descriptor as SDDL text. A failed conversion yields a marker string
// that matches no expected list, so the calling test fails with it on show.
std::string DaclText(PSECURITY_DESCRIPTOR sd) {
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr)) {
    return "<conversion failed>";
  }
  // The system allocates the text with LocalAlloc; the owner frees it after Narrow has built the
  // returned string.
  win32::UniqueHLocal owner(text);
  return win32::Narrow(text);
}

TEST(PrimarySecurity, SddlConversion) {
  // The text is converted to a binary descriptor and back, and has to come out unchanged.
  auto restricted = primary::SddlToSecurityDescriptor("D:P(A;;GA;;;SY)(A;;GA;;;BA)");
  ASSERT_TRUE(restricted.ok()) << restricted.error().Text();
  ASSERT_FALSE(restricted->empty());
  EXPECT_EQ(DaclText(restricted->data()), "D:P(A;;GA;;;SY)(A;;GA;;;BA)");

  // Q is not a valid ACE type, so the conversion has to fail and the error has to carry the text
  // it was given.
  auto bad = primary::SddlToSecurityDescriptor("D:(Q;;;;;)");
  ASSERT_FALSE(bad.ok());
  const auto* conversion = bad.error().As<SddlConversionError>();
  ASSERT_NE(conversion, nullptr) << bad.error().Text();
  EXPECT_EQ(conversion->Sddl, "D:(Q;;;;;)");
  EXPECT_THAT(bad.error().Text(), ::testing::StartsWith("convert D:(Q;;;;;): "));

  // An invalid descriptor fails before any pipe instance exists: the name stays free.
  const std::string name = testing::UniquePipeName("badsddl");
  PipeConfig config;
  config.SecurityDescriptor = "D:(Q;;;;;)";
  auto listener = primary::ListenPipe(name, config);
  ASSERT_FALSE(listener.ok());
  EXPECT_NE(listener.error().As<SddlConversionError>(), nullptr);
  // Had ListenPipe created an instance before converting the descriptor, this dial would not
  // report a missing file.
  auto dial = primary::DialPipe(name, 100ms);
  ASSERT_FALSE(dial.ok());
  EXPECT_EQ(dial.error().code(), OsCode::Win32(ERROR_FILE_NOT_FOUND));
}

TEST(PrimarySecurity, AGivenDescriptorIsApplied) {
  const std::string name = testing::UniquePipeName("restricted");
  // The input pipe never carries one (InputPipeConfig is empty); the facility still applies
  // a descriptor it is given.
  PipeConfig config;
  // Grants access to SYSTEM and the administrators group only, so the test itself must run with
  // one of these identities for the open below to succeed.
  config.SecurityDescriptor = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
  auto listener = primary::ListenPipe(name, config);
  ASSERT_TRUE(listener.ok()) << listener.error().Text();
  // A client's handle with READ_CONTROL reads the instance's descriptor.
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  const std::wstring wname = win32::Widen(name);
  win32::UniqueHFile client;
  // The first instance is kept busy, so the open can fail until Accept provides another.
  // WaitNamedPipeW does not reserve an instance for the caller, hence the new attempt after each
  // wait. With 50 ms a wait, 200 tries last about 10 s at most.
  for (int i = 0; i < 200 && !client; ++i) {
    // The file is opened directly because reading the descriptor takes a raw handle with
    // READ_CONTROL.
    client = win32::UniqueHFile(::CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
    if (!client) ::WaitNamedPipeW(wname.c_str(), 50);
  }
  ASSERT_TRUE(client) << "could not open the restricted pipe: " << ::GetLastError();
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = ::GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     nullptr, nullptr, &sd);
  ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
  // GetSecurityInfo allocates the descriptor, and the caller has to release it with LocalFree.
  win32::UniqueHLocal owner(sd);
  const std::string dacl = DaclText(sd);
  // Only the trustee at the end of each entry is compared: the system maps the generic right GA to
  // specific file rights when it applies the descriptor, so the full text may differ from the one
  // given.
  EXPECT_THAT(dacl, HasSubstr(";;;SY)"));
  EXPECT_THAT(dacl, HasSubstr(";;;BA)"));
  EXPECT_THAT(dacl, ::testing::Not(HasSubstr(";;;WD)"))) << "everyone must not have access";
  EXPECT_THAT(dacl, ::testing::Not(HasSubstr(";;;AN)")));
  auto conn = accepted.get();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  (*listener)->Close().IgnoreError();
}

TEST(PrimarySecurity, TheInputPipeHasTheDefaultSecurity) {
  const PipeConfig config = InputPipeConfig();
  EXPECT_EQ(config.SecurityDescriptor, "");
  const std::string name = testing::UniquePipeName("default-security");
  auto listener = primary::ListenPipe(name, config);
  ASSERT_TRUE(listener.ok()) << listener.error().Text();
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  auto conn = primary::DialPipe(name, 5000ms);
  ASSERT_TRUE(conn.ok()) << "the creator can open its pipe: " << conn.error().Text();
  auto server_side = accepted.get();
  ASSERT_TRUE(server_side.ok()) << server_side.error().Text();
  (*listener)->Close().IgnoreError();
}

// Wine exports wine_get_version from its ntdll. That module is loaded in every process, so
// GetModuleHandleW finds it and there is no reference to release.
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(PrimaryServer, SecondServerOnTheSameNameIsAPathError) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  const std::string name = testing::UniquePipeName("twice");
  auto first = primary::ListenPipe(name, {});
  ASSERT_TRUE(first.ok()) << first.error().Text();
  auto second = primary::ListenPipe(name, {});
  ASSERT_FALSE(second.ok());
  const PathError* path_error = AsPathError(second.error());
  ASSERT_NE(path_error, nullptr) << second.error().Text();
  // The text is built from the operation, the name and the inner error, in that order.
  EXPECT_EQ(second.error().Text(), "open " + name + ": " + path_error->Err.Text());
  (*first)->Close().IgnoreError();
}

// A pipe instance listens from the moment it exists. A client that dials in the moment before
// the listener ties up its first instance is served by the first Accept, and the pipe goes on
// accepting as usual afterwards.
TEST(PrimaryServer, AClientThatDialsBeforeTheListenerIsReadyIsAcceptedFirst) {
  const std::string name = testing::UniquePipeName("early");
  const std::wstring wname = win32::Widen(name);
  win32::UniqueHFile early;
  // ListenPipe runs this callback after the first instance exists and before the listener occupies
  // it, so the early client gets in on each run without depending on timing.
  auto listener = primary::ListenPipe(name, {}, [&] {
    early = win32::UniqueHFile(::CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             0, nullptr));
  });
  ASSERT_TRUE(listener.ok()) << listener.error().Text();
  ASSERT_TRUE(early) << "the early client could not open the pipe: " << ::GetLastError();

  // Accept can run on the test thread here because its client is already connected.
  auto server = (*listener)->Accept();
  ASSERT_TRUE(server.ok()) << server.error().Text();
  // (A write completes when the peer reads it: each side's read runs beside the other's write.)
  char buf[8] = {};
  auto got = std::async(std::launch::async, [&] { return (*server)->Read(std::span<char>(buf, sizeof buf)); });
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(early.get(), "ping", 4, &n, nullptr));
  auto read = got.get();
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(std::string(buf, *read), "ping");
  char answer[8] = {};
  DWORD answered = 0;
  // The other thread fills answer and answered, so they may be read only after get() has returned.
  auto early_read = std::async(std::launch::async,
                               [&] { return ::ReadFile(early.get(), answer, sizeof answer, &answered, nullptr); });
  ASSERT_TRUE((*server)->Write("pong").ok());
  ASSERT_TRUE(early_read.get());
  EXPECT_EQ(std::string(answer, answered), "pong");

  // From here on the usual order applies, with Accept waiting on one thread while a client dials
  // on another.
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  auto later = primary::DialPipe(name, 5000ms);
  ASSERT_TRUE(later.ok()) << later.error().Text();
  auto later_server = accepted.get();
  ASSERT_TRUE(later_server.ok()) << later_server.error().Text();
  (*listener)->Close().IgnoreError();
}

// The threads of this process, counted through a system snapshot.
int ThreadCount() {
  // The snapshot holds the threads of the whole system whatever process id is passed, so the loop
  // filters by owner. A failure returns -1, which the check on the first count in the test below
  // catches.
  hv::win32::UniqueHFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

// Nothing of the I/O engine outlives its pipes: once the listener and every connection are
// closed, the completion thread has been joined (and its port closed), each time over.
TEST(PrimaryServer, TheCompletionThreadEndsWithTheLastPipe) {
  // The baseline includes threads that were already running, so only differences from it count.
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  // Further rounds show that the engine can start again after it has ended, and that no round
  // leaves a thread behind.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      const std::string name = testing::UniquePipeName("engine");
      auto listener = primary::ListenPipe(name, {});
      ASSERT_TRUE(listener.ok()) << listener.error().Text();
      auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
      auto client = primary::DialPipe(name, 5000ms);
      ASSERT_TRUE(client.ok()) << client.error().Text();
      auto server = accepted.get();
      ASSERT_TRUE(server.ok()) << server.error().Text();
      // A write completes when the peer reads it (the pipe has no buffer of its own here).
      char buf[8];
      auto reader = std::async(std::launch::async, [&] { return (*server)->Read(std::span<char>(buf, sizeof buf)); });
      ASSERT_TRUE((*client)->Write("ping").ok());
      auto n = reader.get();
      ASSERT_TRUE(n.ok()) << n.error().Text();
      EXPECT_GT(ThreadCount(), before);  // the listener's and the completion threads run
      (*listener)->Close().IgnoreError();
      (*client)->Close().IgnoreError();
      (*server)->Close().IgnoreError();
    }  // the pipes and the accepting task are gone here
    EXPECT_EQ(ThreadCount(), before);
  }
}

TEST(PrimaryClient, MissingPipeFailsAtOnceWithTheSystemCode) {
  // No time limit is given, so a client that waited for the pipe to appear would hang here instead
  // of failing.
  auto conn = primary::DialPipe(testing::UniquePipeName("nobody"), std::nullopt);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().code(), OsCode::Win32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(AsPathError(conn.error()), nullptr);
}

TEST(PrimaryMessageMode, CloseWriteIsEndOfStreamAndLaterWritesFail) {
  const std::string name = testing::UniquePipeName("message");
  PipeConfig config;
  config.MessageMode = true;
  auto listener = primary::ListenPipe(name, config);
  ASSERT_TRUE(listener.ok()) << listener.error().Text();
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  auto client = primary::DialPipe(name, 5000ms);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  auto server = accepted.get();
  ASSERT_TRUE(server.ok()) << server.error().Text();

  // CloseWrite belongs to MessageConn, so the cast both checks the kind of connection and gives
  // access to it. DialPipe is given no configuration, so the client has to learn the message type
  // from the pipe.
  auto* client_msg = dynamic_cast<MessageConn*>(client->get());
  auto* server_msg = dynamic_cast<MessageConn*>(server->get());
  ASSERT_NE(client_msg, nullptr) << "a message-type pipe gives message connections";
  ASSERT_NE(server_msg, nullptr);

  // A read of 0 bytes means end of stream. Had this write reached the server, the first Read below
  // would return 0 instead of "hello".
  EXPECT_TRUE(client_msg->Write("").ok()) << "an empty write sends nothing";
  // The flush in CloseWrite waits until the server has read everything: write on another thread.
  auto writer = std::async(std::launch::async, [&] {
    Error err = client_msg->Write("hello");
    return !err.ok() ? err : client_msg->CloseWrite();
  });

  char buf[64];
  auto n = server_msg->Read(std::span<char>(buf, sizeof buf));
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(std::string(buf, *n), "hello");
  for (int i = 0; i < 2; ++i) {  // end of stream, and it stays so
    auto eof = server_msg->Read(std::span<char>(buf, sizeof buf));
    ASSERT_TRUE(eof.ok()) << eof.error().Text();
    EXPECT_EQ(*eof, 0u);
  }
  // Collected only after the reads. Waiting for the writer earlier would block for good, as
  // CloseWrite waits for a server that is not reading yet.
  EXPECT_TRUE(writer.get().ok());
  EXPECT_EQ(client_msg->Write("more").Text(), "pipe has been closed for write");
  EXPECT_EQ(client_msg->CloseWrite().Text(), "pipe has been closed for write");
  (*listener)->Close().IgnoreError();
}

TEST(PrimaryDeadlines, WriteDeadlineInThePast) {
  const std::string name = testing::UniquePipeName("wdeadline");
  auto listener = primary::ListenPipe(name, {});
  ASSERT_TRUE(listener.ok());
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  auto client = primary::DialPipe(name, 5000ms);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  // The accepted connection is a temporary that is destroyed with this statement, so nobody reads
  // what the client writes.
  ASSERT_TRUE(accepted.get().ok());
  // The deadline has passed before the write starts, so the write has to report a timeout and not
  // wait for a reader or return another error.
  ASSERT_TRUE((*client)->SetWriteDeadline(Clock::now() - 1s).ok());
  Error err = (*client)->Write("x");
  EXPECT_TRUE(IsTimeout(err)) << err.Text();
  (*listener)->Close().IgnoreError();
}

TEST(FallbackClient, WaitsForAPipeThatAppearsLater) {
  const std::string name = testing::UniquePipeName("later");
  // Dialling starts before the pipe exists, and the 10 s limit leaves ample time for the listener
  // to appear.
  auto dial = std::async(std::launch::async, [&] { return fallback::DialTimeout(name, 10s); });
  std::this_thread::sleep_for(250ms);  // a few polls find nothing
  auto listener = fallback::Listen(name);
  ASSERT_TRUE(listener.ok()) << listener.error().Text();
  // Accept may block the test thread, since the client is already polling on its own.
  auto accepted = (*listener)->Accept();
  ASSERT_TRUE(accepted.ok()) << accepted.error().Text();
  auto conn = dial.get();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto sent = std::async(std::launch::async, [&] { return (*conn)->Write("hi"); });
  char buf[4];
  auto n = (*accepted)->Read(std::span<char>(buf, sizeof buf));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hi");
  EXPECT_TRUE(sent.get().ok());
  (*listener)->Close().IgnoreError();
}

TEST(FallbackServer, InvalidNameIsReported) {
  // The prefix alone, with no pipe name after it. The wording of the error is left open, but it
  // must not be empty.
  auto listener = fallback::Listen(R"(\\.\pipe\)");
  ASSERT_FALSE(listener.ok());
  EXPECT_FALSE(listener.error().Text().empty());
}

TEST(PipeChoice, FollowsCancelIoExUnlessForced) {
  const char* force = std::getenv("HV_PIPES_FORCE_FALLBACK");
  // Only the exact value "1" forces the fallback; "0", an empty value or an unset variable leaves
  // the choice to the system check.
  const bool forced = force != nullptr && std::string(force) == "1";
  // The || binds before the ?:, so the fallback is expected when it is forced or when CancelIoEx
  // is missing, and the primary otherwise.
  const std::string expected = forced || !win32::HasCancelIoEx() ? "fallback" : "primary";
  EXPECT_EQ(std::string(ImplementationName()), expected);
}

}  // namespace
}  // namespace hv::namedpipes
