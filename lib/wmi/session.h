// The process's WMI session: one worker thread runs every WQL query of the process, one at
// a time, in the order they arrive. Callers on any thread block until their query has run.
// The worker makes its query client itself (on Windows the client initialises COM on the
// worker thread and creates the WMI locator), so the client is used only on that thread.
//
// Time limits: each query must end within the session's deadline, counted from the moment
// the worker starts it. The client is told the deadline and ends a slow query itself where
// it can; a query still running a little past the deadline (a quarter of it, at most 5 s) is
// taken for stuck inside a call that never returns and is abandoned: its caller gets the
// time-out error, the stuck worker is left to finish (or not) on its own and is never
// joined, and the next query runs on a fresh worker with a fresh client. While an abandoned
// query is still stuck, every query of the same class in the same namespace fails at once
// with the time-out instead of tying up another thread (a provider hangs for its class), and
// when `max_stuck` workers are stuck every query fails at once until one of them returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/wmi/client.h"

namespace hv::wmi {

// Makes the query client; runs on the session's worker thread.
using ClientFactory = std::function<Result<std::unique_ptr<QueryClient>>()>;

struct SessionOptions {
  std::chrono::milliseconds query_deadline = kDefaultQueryDeadline;
  std::size_t max_stuck = 8;
};

class Session {
 public:
  // Starts the worker, waits until it has made its client and returns the ready session, or
  // the factory's error (the worker has ended then). The factory is called again for every
  // fresh worker that replaces an abandoned one.
  static Result<std::unique_ptr<Session>> Open(ClientFactory factory, SessionOptions options = {});
  // Stops the worker: queries still waiting fail, the running one finishes first; the client
  // is destroyed on the worker thread.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql);
  // The same, keeping the rows read before a failure (QueryClient::Read).
  QueryRows Read(std::string_view wmi_namespace, std::string_view wql);

  // Workers abandoned in a query that has not returned yet.
  std::size_t StuckWorkers() const;

 private:
  struct State;
  explicit Session(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Opens the process-wide session over NewPlatformQueryClient(), with the deadline
// PlatformQueryDeadline(); no error means it is ready. A session already open is replaced.
// The session is closed when the process ends.
Error OpenWMISession();
// The same over another client factory (tests, tools).
Error OpenWMISessionWith(ClientFactory factory, SessionOptions options = {});
// Closes the process-wide session now (queries after this fail until a session is opened).
void CloseWMISession();

// Runs one query through the process-wide session; fails when none is open.
Result<std::vector<Row>> SessionQuery(std::string_view wmi_namespace, std::string_view wql);
QueryRows SessionRead(std::string_view wmi_namespace, std::string_view wql);

// A QueryClient that forwards every query to the process-wide session.
class SessionQueryClient final : public QueryClient {
 public:
  Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    return SessionQuery(wmi_namespace, wql);
  }
  QueryRows Read(std::string_view wmi_namespace, std::string_view wql) override {
    return SessionRead(wmi_namespace, wql);
  }
};

}  // namespace hv::wmi
