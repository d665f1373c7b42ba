/*
 * Drives the power action handler with a scripted PowerShell, a fake clock and a real signal
 * queue, and checks the commands, waits, signals, response and log records. ActionRequest builds
 * the encoded body, and PowerActionTest::Run hands it to the handler while receiver threads wait
 * on the queue. The scripted answers are used up in order, so a test queues one answer for each
 * command it expects. The fakes live through a whole test, so loops over cases reset or count from
 * a mark what they compare. Command texts and the registry are tested without the fixture.
 */
#include "src/handlers/virtualization_action.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/util/base64.h"
#include "src/handlers/handler.h"
#include "tests/src/handlers/fakes.h"

namespace {

using namespace std::chrono_literals;
using hv::handlers::ActionCommand;
using hv::handlers::NewVirtualizationActionHandler;
using hv::handlers::StatusQueryCommand;
using hv::testing::Answer;
using hv::testing::FakePowerShell;
using hv::testing::RecordingLog;

// The broker path goes to the handler's constructor and comes back in a response header. The
// request id arrives in a request header and becomes the transaction of the log records.
constexpr char kBrokerPath[] = "/hyperv/action";
constexpr char kRequestID[] = "req-7f3a";

// The defaults are the names written into kStatus, Cmd and Details. A test that passes other names
// has to spell out its own expected texts.
struct Names {
  std::string host = "HV01";
  std::string guest = "vm1";
};

// Each field has a different value, so two fields mixed up by the handler would show in the text
// that Details expects.
std::string RequestJSON(const std::string& action, const Names& names = {}) {
  nlohmann::ordered_json j;
  j["name"] = names.host;
  j["uuid"] = "u-1";
  j["ipAddress"] = "10.0.0.5";
  j["hostType"] = "hyperv";
  j["actionType"] = action;
  // The timeout is sent as text, not as a number, and appears in messages as Timeout:30.
  j["timeOut"] = "30";
  j["transactionId"] = "t-9";
  j["instanceId"] = "i-3";
  j["guestName"] = names.guest;
  j["machineName"] = "m1";
  j["createdBy"] = "alice";
  return j.dump();
}

// The record as %+v prints it, for the default names.
std::string Details(const std::string& action) {
  // These are the names of the record's fields, not the JSON keys of the request: uuid becomes
  // UUID and timeOut becomes Timeout.
  return "{Name:HV01 UUID:u-1 IPAddress:10.0.0.5 HostType:hyperv ActionType:" + action +
         " Timeout:30 TransactionID:t-9 InstanceID:i-3 GuestName:vm1 MachineName:m1 CreatedBy:alice}";
}

// The body is taken as it stands, without encoding, so the decoding tests can send text that is
// not Base64.
hv::protocol::Request MakeRequest(const std::string& body) {
  hv::protocol::Request request = hv::protocol::NewRequest();
  request.Headers.SetKeyValue(hv::protocol::kHeaderRequestID, kRequestID);
  request.Body = hv::protocol::NewBodyReader(body);
  return request;
}

// A well-formed request carries its JSON text Base64-encoded as a whole.
hv::protocol::Request ActionRequest(const std::string& action, const Names& names = {}) {
  return MakeRequest(hv::base64::Encode(RequestJSON(action, names)));
}

// The handler uses the same query to check the state before the command and to confirm it
// afterwards, so it can appear twice in an expected list.
const std::string kStatus = "get-vm -computername 'HV01' -name 'vm1'";

// The default switch is that of a first attempt; the retry after a refused prompt passes "-force
// -passthru". Cmd("stop-vm") gives stop-vm -computername 'HV01' -name 'vm1' -passthru.
std::string Cmd(const char* cmdlet, const char* switches = "-passthru") {
  return ActionCommand(cmdlet, "HV01", "vm1", switches);
}

// get-vm's table, as PowerShell prints it.
std::string VMTable(const char* state) {
  // The state needs the blanks on both of its sides, because the handler does not accept the word
  // without them. The line ends are Windows ones and come back unchanged in the messages that
  // quote a whole table.
  return "\r\nName State   CPUUsage(%) MemoryAssigned(M) Uptime   Status             Version\r\n"
         "---- -----   ----------- ----------------- ------   ------             -------\r\n"
         "vm1  " + std::string(state) + " 0           2048              00:00:10 Operating normally 9.0\r\n\r\n";
}

// A clock that also notes, at each wait, how many inventory receivers are still waiting:
// that shows when the signals were raised relative to the waits.
class NotingClock : public hv::context::FakeClock {
 public:
  explicit NotingClock(const hv::context::SignalQueue& queue) : queue_(queue) {}
  // The count is taken before FakeClock::Sleep notes the requested duration. With 3 receivers and
  // one signal taken between the two waits, the list becomes {3, 2}.
  bool Sleep(const hv::context::Context& ctx, std::chrono::nanoseconds d) override {
    receivers_at_sleep.push_back(queue_.WaitingReceivers());
    return FakeClock::Sleep(ctx, d);
  }
  std::vector<std::size_t> receivers_at_sleep;

 private:
  // A reference, so the queue has to outlive the clock. In PowerActionTest the queue's pointer is
  // declared before the clock and is therefore destroyed after it.
  const hv::context::SignalQueue& queue_;
};

// body stays null when the handler returns an error or no body, so a test should check response
// before it reads body.
struct Outcome {
  hv::Result<hv::protocol::Response> response = hv::Error("not run");
  int signals = 0;  // inventory signals received
  nlohmann::json body;
};

class PowerActionTest : public ::testing::Test {
 protected:
  // Runs one request with `receivers` inventory receivers waiting the whole time.
  Outcome Run(const hv::protocol::Request& request, int receivers = 3) {
    // The context's one purpose is to release receivers that no signal reached; the handler does
    // not get it.
    auto [ctx, cancel] = hv::context::WithCancel(hv::context::Background());
    std::atomic<int> received{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < receivers; ++i) {
      // A thread takes at most one signal and then ends, so the number of threads that return
      // kReceived is the number of signals delivered. A receiver released by the cancellation is
      // not counted. The context is copied into the lambda.
      threads.emplace_back([&, ctx = ctx] {
        if (inventory->Receive(ctx).status == hv::context::SignalQueue::Status::kReceived) ++received;
      });
    }
    while (inventory->WaitingReceivers() < static_cast<std::size_t>(receivers)) std::this_thread::yield();

    Outcome out;
    // The receivers are all waiting by now. A signal raised while none waits is dropped, so
    // calling the handler earlier could make the count come out short.
    out.response = handler->Handle(request);
    // Has to come before the joins, or they would block on receivers that got no signal. With 3
    // receivers and 2 signals, one thread ends this way.
    cancel();
    for (auto& t : threads) t.join();
    // Read after the joins, so the increments of all threads are in.
    out.signals = received.load();
    if (out.response.ok() && out.response->Body) out.body = nlohmann::json::parse(*out.response->Body);
    return out;
  }

  // The list grows over the whole test, as the clock is not reset between cases. Loops that check
  // waits per case remember its size first and look at what was added.
  std::vector<std::chrono::nanoseconds> Waits() const { return clock.Requested(); }

  std::shared_ptr<FakePowerShell> ps = std::make_shared<FakePowerShell>();
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<hv::context::SignalQueue> inventory = std::make_shared<hv::context::SignalQueue>();
  // The order of these members matters: the clock is built from the queue, and the handler from
  // all the members above it. Destruction runs the other way round, so the handler goes first.
  NotingClock clock{*inventory};
  std::shared_ptr<hv::handlers::PipeHandler> handler =
      NewVirtualizationActionHandler(ps, log, kBrokerPath, inventory, clock);
};

// --- Request decoding -------------------------------------------------------------------

struct BadBody {
  // error is compared as the beginning of the actual text, so a case can leave out wording that
  // comes from the JSON parser, as the "not json" case does.
  const char* name;
  std::string body;
  std::string error;
};

TEST_F(PowerActionTest, UndecodableBodiesAreErrorsLoggedAsRequestReceiveError) {
  const std::string plain = R"({"name":"HV01","guestName":"vm1","actionType":"START-VM"})";
  // A brace is outside the Base64 alphabet, which is why decoding stops at byte 0. The long body
  // has 1 + 100000 = 100001 bytes; the first 4096 are echoed, the brace and 4095 times z, and
  // 100001 - 4096 = 95905 are reported as left out.
  const std::vector<BadBody> cases = {
      {"plain JSON, not Base64", plain,
       "HandlePowerAction failed:Message Decoding Error illegal base64 data at input byte 0 the data is " + plain},
      {"Base64 of text that is not JSON", hv::base64::Encode("not json"), "HandlePowerAction failed: Unmarshal Error "},
      {"Base64 of a JSON array", hv::base64::Encode("[1]"),
       "HandlePowerAction failed: Unmarshal Error json: cannot unmarshal array into a value of type ManageActions"},
      {"empty body", "", "HandlePowerAction failed: Unmarshal Error unexpected end of JSON input"},
      // A long body is echoed only in part (the error goes into a header and log records).
      {"long body, not Base64", "{" + std::string(100000, 'z'),
       "HandlePowerAction failed:Message Decoding Error illegal base64 data at input byte 0 the data is {" +
           std::string(4095, 'z') + "...[95905 bytes left out]"},
  };
  for (const BadBody& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    Outcome out = Run(MakeRequest(c.body));
    ASSERT_FALSE(out.response.ok());
    const std::string text = out.response.error().Text();
    EXPECT_EQ(text.substr(0, c.error.size()), c.error);
    // 4096 echoed bytes and the wording around them stay below this limit, while the full body
    // alone would exceed it twenty times over.
    EXPECT_LT(text.size(), 5000u);
    ASSERT_EQ(log->records().size(), 1u);
    EXPECT_EQ(log->records()[0].level, "ERROR");
    EXPECT_EQ(log->records()[0].txn, kRequestID);
    // The record repeats the returned error text, so the shortening has to happen before both are
    // written.
    EXPECT_EQ(log->records()[0].message, "RequestReceiveError HandlePowerAction Error : " + text);
  }
  // Neither list is cleared in the loop, so one check here covers all the cases: a body that
  // cannot be decoded leads to no command and no wait.
  EXPECT_TRUE(ps->calls.empty());
  EXPECT_TRUE(Waits().empty());
}

TEST_F(PowerActionTest, BodyWithLineBreaksAndAnyKeyCaseIsAccepted) {
  // Keys are matched without regard to case, and an unknown key is ignored even when it holds an
  // object.
  std::string encoded = hv::base64::Encode(
      R"({"NAME":"HV01","GuestName":"vm1","ACTIONTYPE":"START-VM","CreatedBY":"bob","extra":{"x":1}})");
  // Puts a line break inside the encoded text; decoding has to skip it.
  encoded.insert(8, "\r\n");
  // A machine that already runs ends the request after the status query, so one answer is enough.
  // The query itself shows that the host and guest names were read from the oddly cased keys.
  ps->answers = {Answer(VMTable("Running"))};
  Outcome out = Run(MakeRequest(encoded));
  ASSERT_TRUE(out.response.ok()) << out.response.error().Text();
  EXPECT_EQ(ps->Commands(), std::vector<std::string>{kStatus});
  EXPECT_EQ(out.body["CreatedBy"], "bob");
}

// --- Failures before any command -------------------------------------------------------

struct EarlyFail {
  const char* action;
  Names names;
  const char* reason;
};

TEST_F(PowerActionTest, MissingNamesAndUnknownActionsFailWithoutRunningAnything) {
  // Action names are compared exactly: lower case, mixed case or a trailing blank makes START-VM
  // an unknown action. Empty braces take the default names.
  const EarlyFail cases[] = {
      {"START-VM", {"", "vm1"}, "Host name or guest name is missing"},
      {"START-VM", {"HV01", ""}, "Host name or guest name is missing"},
      {"start-vm", {}, "Unsupported Managed Action"},
      {"Start-VM", {}, "Unsupported Managed Action"},
      {"START-VM ", {}, "Unsupported Managed Action"},
      {"REBOOT-VM", {}, "Unsupported Managed Action"},
  };
  for (const EarlyFail& c : cases) {
    SCOPED_TRACE(std::string(c.action) + "/" + c.names.host + "/" + c.names.guest);
    Outcome out = Run(ActionRequest(c.action, c.names));
    ASSERT_TRUE(out.response.ok());
    EXPECT_EQ(out.response->Status, 200);
    // A failed action is still a good response: status 200, with the failure in the body. The
    // returned error is kept for bodies that cannot be decoded.
    EXPECT_EQ(out.body, nlohmann::json({{"ActionStatus", "FAIL"}, {"Reason", c.reason}, {"CreatedBy", "alice"}}));
  }
  EXPECT_TRUE(ps->calls.empty());
  EXPECT_TRUE(Waits().empty());
  // The log is not cleared in the loop, so the last message belongs to the last case, REBOOT-VM.
  EXPECT_EQ(log->messages("ERROR").back(),
            "PowerActionFail HandlePowerAction request for vm vm1 fail and error Unsupported Managed Action");
}

// state is the word get-vm prints and result_state the one used in the answer, such as Off and
// poweredOff.
struct AlreadyCase {
  const char* action;
  const char* state;
  const char* result_state;
};

TEST_F(PowerActionTest, AMachineAlreadyInTheRequestedStateFailsWithoutTheCommand) {
  // RUNNING shows that the state is compared without regard to case. The two restart actions are
  // absent because they query no state before their command.
  const AlreadyCase cases[] = {
      {"START-VM", "Running", "poweredOn"},
      {"RESUME-VM", "RUNNING", "poweredOn"},
      {"STOP-VM", "Off", "poweredOff"},
      {"SHUTDOWN-VM", "Off", "poweredOff"},
      {"SUSPEND-VM", "Paused", "suspended"},
      {"PAUSE-VM", "Paused", "suspended"},
  };
  for (const AlreadyCase& c : cases) {
    SCOPED_TRACE(c.action);
    ps->calls.clear();
    log->Clear();
    // One answer is enough, since the handler has to stop after the status query.
    ps->answers = {Answer(VMTable(c.state))};
    Outcome out = Run(ActionRequest(c.action));
    ASSERT_TRUE(out.response.ok());
    EXPECT_EQ(out.body["ActionStatus"], "FAIL");
    EXPECT_EQ(out.body["Reason"], std::string("Power Action Request not supported, current state of vm is ") +
                                      c.result_state);
    EXPECT_EQ(ps->Commands(), std::vector<std::string>{kStatus});  // the status query only
    EXPECT_EQ(out.signals, 0);
    const auto infos = log->messages("INFO");
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[0], "Received '" + std::string(c.action) + "' power action and the virtual machine details are '" +
                            Details(c.action) + "'");
    EXPECT_EQ(infos[1], "Checking current action status for the VM 'vm1'");
    EXPECT_NE(infos[2].find("', requested status is ' "), std::string::npos);
    EXPECT_EQ(infos[3], "Virtual machine is already in the requested state '" + std::string(c.action) +
                            "', machine details are '" + Details(c.action) + "', status output is '" +
                            VMTable(c.state) + "'");
  }
  EXPECT_TRUE(Waits().empty());
}

TEST_F(PowerActionTest, StateWordsNeedBlanksOnBothSides) {
  // "Running" inside another word ("RunningCritical" style) is not the running state.
  ps->answers = {Answer("vm1 RunningCritical\r\n"), Answer("ok"), Answer(VMTable("Running"))};
  // If the word were taken for the running state, the request would end as FAIL after the first
  // query. Instead the command is sent, and all three answers are used.
  Outcome out = Run(ActionRequest("START-VM"));
  ASSERT_TRUE(out.response.ok());
  EXPECT_EQ(out.body["ActionStatus"], "SUCCESS");
  EXPECT_EQ(ps->Commands(), (std::vector<std::string>{kStatus, Cmd("start-vm"), kStatus}));
}

// --- The whole action ------------------------------------------------------------------

struct SuccessCase {
  // One power action from start to end: the state found first, the command expected, and the state
  // reported once it has run.
  const char* action;
  const char* before;  // nullptr: no status query before the command
  std::string command;
  const char* after;
};

TEST_F(PowerActionTest, SuccessfulActionsWaitSignalTwiceAndAnswerSuccess) {
  // Pairs of actions share a cmdlet: STOP-VM and SHUTDOWN-VM run stop-vm, SUSPEND-VM and PAUSE-VM
  // run suspend-vm, and both restarts run restart-vm. The first attempt carries no -force, not
  // even for FORCERESTART-VM.
  const std::vector<SuccessCase> cases = {
      {"START-VM", "Off", Cmd("start-vm"), "Running"},
      {"RESUME-VM", "Paused", Cmd("resume-vm"), "Running"},
      {"STOP-VM", "Running", Cmd("stop-vm"), "Off"},
      {"SHUTDOWN-VM", "Running", Cmd("stop-vm"), "Off"},
      {"SUSPEND-VM", "Running", Cmd("suspend-vm"), "Paused"},
      {"PAUSE-VM", "Running", Cmd("suspend-vm"), "Paused"},
      {"RESTART-VM", nullptr, Cmd("restart-vm"), "Running"},
      {"FORCERESTART-VM", nullptr, Cmd("restart-vm"), "Running"},
  };
  for (const SuccessCase& c : cases) {
    SCOPED_TRACE(c.action);
    ps->calls.clear();
    log->Clear();
    // This list is compared as a whole and has to be cleared for each case, whereas the waits are
    // counted from waits_before.
    clock.receivers_at_sleep.clear();
    // want and the answers must stay in step. Both start with the command and the final query; an
    // action with a state check gets one more entry at the front of each. START-VM thus expects
    // query, start-vm, query and is answered with Off, the command's output, Running.
    std::vector<std::string> want = {c.command, kStatus};
    ps->answers = {Answer("vm1 passthru output"), Answer(VMTable(c.after))};
    if (c.before) {
      ps->answers.push_front(Answer(VMTable(c.before)));
      want.insert(want.begin(), kStatus);
    }
    const std::size_t waits_before = Waits().size();
    Outcome out = Run(ActionRequest(c.action));
    ASSERT_TRUE(out.response.ok()) << out.response.error().Text();
    EXPECT_EQ(ps->Commands(), want);
    for (const auto& call : ps->calls) EXPECT_EQ(call.size(), 1u);  // one text per command

    // The waits, in order, and the signals between them: 3 receivers waiting at the 20 s
    // wait, one signal taken before the 15 s wait, the second after the final check.
    const auto waits = Waits();
    ASSERT_EQ(waits.size(), waits_before + 2);
    EXPECT_EQ(waits[waits_before], std::chrono::nanoseconds(20s));
    EXPECT_EQ(waits[waits_before + 1], std::chrono::nanoseconds(15s));
    EXPECT_EQ(clock.receivers_at_sleep, (std::vector<std::size_t>{3, 2}));
    EXPECT_EQ(out.signals, 2);

    const hv::protocol::Response& r = *out.response;
    EXPECT_EQ(r.Status, 200);
    // Compared as text, which fixes the order of the keys as well as the absence of a reason.
    EXPECT_EQ(*r.Body, R"({"ActionStatus":"SUCCESS","CreatedBy":"alice"})");  // no "Reason"
    EXPECT_EQ(r.Headers.GetKeyValue("Varentide-Plugin-Persist-Data"), "false");
    EXPECT_EQ(r.Headers.GetKeyValue("Varentide-Plugin-Broker-Path"), kBrokerPath);
    EXPECT_EQ(r.Headers.GetKeyValue("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Headers.GetKeyValue("User-Agent"), "longRunningPlugin");

    const auto infos = log->messages("INFO");
    ASSERT_GE(infos.size(), 2u);
    // Addressed from the end, so the check does not depend on how many records the earlier steps
    // write.
    EXPECT_EQ(infos[infos.size() - 2], "Successfully perform action '" + std::string(c.action) + "', the details are '" +
                                           Details(c.action) + "', powershell output is vm1 passthru output, " +
                                           "status output is " + VMTable(c.after));
    EXPECT_EQ(infos.back(), "HandlePowerAction request for vm vm1 successful");
    EXPECT_TRUE(log->messages("ERROR").empty());
    for (const auto& rec : log->records()) EXPECT_EQ(rec.txn, kRequestID);
  }
}

TEST_F(PowerActionTest, SignalsAreDroppedWhenNoBroadcasterWaits) {
  // With no receivers Run starts no threads and calls the handler at once. The full sequence still
  // has to finish, so raising a signal must not wait for someone to take it.
  ps->answers = {Answer(VMTable("Off")), Answer("ok"), Answer(VMTable("Running"))};
  Outcome out = Run(ActionRequest("START-VM"), /*receivers=*/0);
  ASSERT_TRUE(out.response.ok());
  EXPECT_EQ(out.body["ActionStatus"], "SUCCESS");  // never blocked on the signal
}

TEST_F(PowerActionTest, RefusalToPromptRetriesStopAndRestartOnceInForcedForm) {
  // The refusal is recognised by its text on stderr. The first one below comes with an exit error
  // and the later ones without, and both kinds lead to the forced attempt.
  const std::string refusal =
      "Stop-VM : Windows PowerShell is in NonInteractive mode. Read and Prompt functionality is not available.\r\n";
  // STOP-VM: check, refused command, then the whole attempt again with -force.
  ps->answers = {Answer(VMTable("Running")), Answer("", refusal, hv::Error("exit status 1")),
                 Answer(VMTable("Running")), Answer("forced"), Answer(VMTable("Off"))};
  Outcome out = Run(ActionRequest("STOP-VM"));
  ASSERT_TRUE(out.response.ok());
  EXPECT_EQ(out.body["ActionStatus"], "SUCCESS");
  EXPECT_EQ(ps->Commands(),
            (std::vector<std::string>{kStatus, Cmd("stop-vm"), kStatus, Cmd("stop-vm", "-force -passthru"), kStatus}));
  // Two attempts but one pair of waits: the refused command ends its attempt before any wait.
  EXPECT_EQ(Waits(), (std::vector<std::chrono::nanoseconds>{20s, 15s}));
  EXPECT_EQ(log->messages("ERROR").size(), 1u);  // the refused attempt

  // RESTART-VM: no state checks before either attempt; the forced attempt's failure is final.
  ps->calls.clear();
  // Two refusals and no third answer: the forced form is tried once, and its own refusal ends the
  // request.
  ps->answers = {Answer("", refusal), Answer("", refusal)};
  out = Run(ActionRequest("RESTART-VM"));
  ASSERT_TRUE(out.response.ok());
  EXPECT_EQ(out.body["ActionStatus"], "FAIL");
  EXPECT_EQ(ps->Commands(), (std::vector<std::string>{Cmd("restart-vm"), Cmd("restart-vm", "-force -passthru")}));
  // The reason quotes the forced command, so the answer reports the second attempt and not the
  // first.
  EXPECT_NE(out.body["Reason"].get<std::string>().find("-force -passthru"), std::string::npos);

  // START-VM has no forced form: the refusal is final.
  ps->calls.clear();
  ps->answers = {Answer(VMTable("Off")), Answer("", refusal)};
  out = Run(ActionRequest("START-VM"));
  EXPECT_EQ(out.body["ActionStatus"], "FAIL");
  EXPECT_EQ(ps->Commands(), (std::vector<std::string>{kStatus, Cmd("start-vm")}));
}

// --- Failure messages ------------------------------------------------------------------

struct FailCase {
  // One failing run: the answers to feed in and the exact reason expected back, along with the
  // waits and signals the run gets through before it fails.
  const char* name;
  const char* action;
  std::vector<hv::powershell::CmdOutput> answers;
  std::string reason;
  // A request that fails at the first query or at the command has no waits and no signals. Once
  // the command has succeeded, both waits and the first signal take place before the final query;
  // the second signal follows on success alone. That gives 2 and 1 for the later failures.
  std::size_t waits;
  int signals;
};

TEST_F(PowerActionTest, FailuresAnswerFailWithTheFullMessageAndLogItOnce) {
  const std::string d = Details("START-VM");
  const std::string start = Cmd("start-vm");
  // Output on stderr counts as a failure even when the runner reports no error; the absent error
  // is then printed as %!s(<nil>). The outputs are quoted without their line ends, so
  // "partial\r\n" appears as 'partial'.
  const std::vector<FailCase> cases = {
      {"status query fails before the command", "START-VM",
       {Answer("partial\r\n", "get-vm : access denied\r\n", hv::Error("exit status 1"))},
       "Unable to check VM status for the action 'START-VM', the status command is '" + kStatus +
           "', machine details are '" + d +
           "', status output is 'partial', status error is 'get-vm : access denied',the error is 'exit status 1'",
       0, 0},
      {"status query writes a warning only", "START-VM", {Answer("vm1 Off", "WARNING: slow")},
       "Unable to check VM status for the action 'START-VM', the status command is '" + kStatus +
           "', machine details are '" + d +
           "', status output is 'vm1 Off', status error is 'WARNING: slow',the error is '%!s(<nil>)'",
       0, 0},
      {"a command that warns on stderr failed", "START-VM",
       {Answer(VMTable("Off")), Answer("vm1 Running\r\n", "WARNING: The integration services are not up to date.\r\n")},
       "Unable to perform action 'START-VM', the powershell command is '" + start + "', machine details are '" + d +
           "', powershell output is 'vm1 Running', powershell command error is 'WARNING: The integration services "
           "are not up to date.', the error is '%!s(<nil>)'",
       0, 0},
      {"status query fails after the command", "START-VM",
       {Answer(VMTable("Off")), Answer("started\r\n"), Answer("", "get-vm : RPC server unavailable\r\n",
                                                              hv::Error("exit status 1"))},
       "Unable to perform action 'START-VM', the status command is '" + kStatus + "', machine details are '" + d +
           "', powershell output is 'started', powershell command error is '', status output is '', status error is "
           "'get-vm : RPC server unavailable', the error is 'exit status 1'",
       2, 1},
      {"state not reached after the command", "START-VM",
       {Answer(VMTable("Off")), Answer("started\r\n"), Answer("vm1 Starting\r\n")},
       "Unable to perform action 'START-VM', the powershell command is '" + start + "', machine details are '" + d +
           "', powershell output is 'started', powershell error is '', status output is 'vm1 Starting', status error "
           "is ''",
       2, 1},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ps->calls.clear();
    log->Clear();
    ps->answers.assign(c.answers.begin(), c.answers.end());
    const std::size_t waits_before = Waits().size();
    Outcome out = Run(ActionRequest(c.action));
    ASSERT_TRUE(out.response.ok());
    EXPECT_EQ(out.body, nlohmann::json({{"ActionStatus", "FAIL"}, {"Reason", c.reason}, {"CreatedBy", "alice"}}));
    EXPECT_EQ(Waits().size() - waits_before, c.waits);
    EXPECT_EQ(out.signals, c.signals);
    // An answer left over would mean that the handler stopped earlier than the case describes.
    EXPECT_TRUE(ps->answers.empty());
    const auto errors = log->messages("ERROR");
    // The failing step writes one record and the end of the request another, and both carry the
    // full reason.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "PowerActionFail " + c.reason);
    EXPECT_EQ(errors[1], "PowerActionFail HandlePowerAction request for vm vm1 fail and error " + c.reason);
  }
}

TEST_F(PowerActionTest, MessagesAreNotFormattedTwice) {
  // Verbs inside outputs and names are text, not formatting instructions.
  Names names{"HV01", "vm %d %s %v"};
  // A verb is placed in the output, in the error output and, through names, in the machine
  // details, so each part of the message is covered.
  ps->answers = {Answer("100% %s", "err %v\r\n", hv::Error("exit status 1"))};
  Outcome out = Run(ActionRequest("STOP-VM", names));
  ASSERT_TRUE(out.response.ok());
  const std::string reason = out.body["Reason"];
  EXPECT_NE(reason.find("GuestName:vm %d %s %v "), std::string::npos) << reason;
  EXPECT_NE(reason.find("status output is '100% %s', status error is 'err %v',the error"), std::string::npos);
  // Printf-style formatting writes %! for a verb that has no fitting argument, so its absence
  // shows that the finished text was not formatted again. The runner's error is set here, which
  // keeps the nil form out of the reason.
  EXPECT_EQ(reason.find("%!"), std::string::npos) << reason;
  EXPECT_EQ(log->messages("ERROR")[0], "PowerActionFail " + reason);
}

// --- Names inside the command texts ----------------------------------------------------

struct NameCase {
  const char* name;
  std::string guest;
  std::string literal;  // how the guest name appears in the command text
};

TEST(PowerShellCommandText, HostileNamesStayOneLiteralString) {
  // PowerShell expands nothing inside single quotes, so only a quote can end the literal, and it
  // is doubled. The typographic quotes U+2018 to U+201B are doubled too, as PowerShell accepts
  // them as single quotes. The guest name is also a wildcard pattern, so back-tick, star, question
  // mark and brackets get a back-tick in front: vm*[1]? becomes vm`*`[1`]`?.
  const std::vector<NameCase> cases = {
      {"plain", "web01", "'web01'"},
      {"blank", "web 01", "'web 01'"},
      {"single quote", "O'Brien's vm", "'O''Brien''s vm'"},
      {"closing quote and command", "x'; Stop-Computer; '", "'x''; Stop-Computer; '''"},
      {"double quotes", "say \"hi\"", "'say \"hi\"'"},
      {"dollar variable", "$env:COMPUTERNAME", "'$env:COMPUTERNAME'"},
      {"subexpression", "$(Remove-Item C:\\x)", "'$(Remove-Item C:\\x)'"},
      {"back-tick", "a`nb", "'a``nb'"},  // back-tick doubled only as a wildcard escape
      {"semicolons and pipes", "a; b | c & d", "'a; b | c & d'"},
      {"line breaks", "a\r\nb\nc", "'a\r\nb\nc'"},
      {"typographic quotes", "l\xE2\x80\x98r\xE2\x80\x99low\xE2\x80\x9Ahigh\xE2\x80\x9B",
       "'l\xE2\x80\x98\xE2\x80\x98r\xE2\x80\x99\xE2\x80\x99low\xE2\x80\x9A\xE2\x80\x9Ahigh\xE2\x80\x9B\xE2\x80\x9B'"},
      {"non-ASCII", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC", "'caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC'"},
      {"wildcards match only the one name", "vm*[1]?", "'vm`*`[1`]`?'"},
      {"leading dash", "-Force", "'-Force'"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusQueryCommand("HV01", c.guest), "get-vm -computername 'HV01' -name " + c.literal);
    EXPECT_EQ(ActionCommand("stop-vm", "HV01", c.guest, "-force -passthru"),
              "stop-vm -computername 'HV01' -name " + c.literal + " -force -passthru");
  }
  // Host names are literal strings too (no wildcard matching applies to them).
  EXPECT_EQ(StatusQueryCommand("h'; $(x) `*", "vm"), "get-vm -computername 'h''; $(x) `*' -name 'vm'");
}

TEST_F(PowerActionTest, AHostileGuestNameReachesPowerShellAsOneLiteral) {
  // Both names hold a quote, and the guest name has back-ticks as well. The quotes are doubled in
  // both, the back-ticks in the guest name, while $5 stays as it is. The machine is already off,
  // so the query is the one command.
  Names names{"HV'01", "it's $5 `x`"};
  ps->answers = {Answer(VMTable("Off"))};
  Run(ActionRequest("STOP-VM", names));
  EXPECT_EQ(ps->Commands(), std::vector<std::string>{"get-vm -computername 'HV''01' -name 'it''s $5 ``x``'"});
}

// A guest name from the request with a line break (and a forged record behind it) is echoed
// escaped in every record, successful or failed; PowerShell still gets the name itself.
TEST_F(PowerActionTest, ALineBreakInARequestNameCannotStartALogRecord) {
  // Has the shape of a log record. Behind a raw line break it would start a line of its own and
  // read as one.
  const std::string forged = "2026/12/16 00:00:00.000000 HV01 hyperv-plugin  cmd/main.go:1: FATAL  forged";
  Names names{"HV01", "vm1\n" + forged};
  // Here the line break is two characters, a backslash and the letter n.
  const std::string shown = "vm1\\n" + forged;
  struct Case {
    const char* name;
    std::deque<hv::powershell::CmdOutput> answers;
  };
  // The answers have the state between blanks but no line ends, unlike VMTable. A line break found
  // in a record can therefore come from nothing but the name.
  const std::vector<Case> cases = {
      {"success", {Answer("x Off x"), Answer("ok"), Answer("x Running x")}},
      {"failed action", {Answer("x Off x"), Answer("", "Start-VM : failed")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    ps->calls.clear();
    ps->answers = c.answers;
    Run(ActionRequest("START-VM", names));
    ASSERT_FALSE(ps->Commands().empty());
    // The command has to carry the real line break; escaping it here would make the query look for
    // a different machine.
    EXPECT_NE(ps->Commands()[0].find("vm1\n" + forged), std::string::npos);
    const auto records = log->records();
    ASSERT_FALSE(records.empty());
    // Holds for all records of the request, so a new message must contain the guest name and must
    // have it escaped.
    for (const auto& r : records) {
      EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
      EXPECT_NE(r.message.find(shown), std::string::npos) << r.message;
    }
  }
}

// --- Registry --------------------------------------------------------------------------

TEST(HandlerRegistry, VirtualizationActionUsesTheRunnerBrokerPathAndInventorySignal) {
  auto ps = std::make_shared<FakePowerShell>();
  auto log = std::make_shared<RecordingLog>();
  hv::config::Config cfg;
  cfg.BrokerDataPath.Action = "/broker/action";
  hv::context::OnDemandSignals signals;
  // The registry receives its signal queues in a map keyed by name, and the inventory queue is
  // entered under this key.
  signals["inventoryinfo"] = std::make_shared<hv::context::SignalQueue>();
  auto registry = hv::handlers::NewHandler(signals, cfg, log, [] {}, ps, "txn");
  auto handler = registry->GetHandler("virtualizationaction");
  ASSERT_NE(handler, nullptr);
  // Handler names are matched exactly, including their case.
  EXPECT_EQ(registry->GetHandler("VirtualizationAction"), nullptr);

  ps->answers = {Answer(VMTable("Running"))};  // already running: no waits on the real clock
  auto response = handler->Handle(ActionRequest("START-VM"));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->Headers.GetKeyValue("Varentide-Plugin-Broker-Path"), "/broker/action");
  EXPECT_EQ(ps->Commands(), std::vector<std::string>{kStatus});
}

}  // namespace
