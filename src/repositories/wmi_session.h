// The process's WMI session: one worker thread runs every WQL query of the process, one at
// a time, in the order they arrive. Callers on any thread block until their query has run.
// The worker makes its query client itself (on Windows the client initialises COM on the
// worker thread and creates the WMI locator), so the client is used only on that thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "src/repositories/wmi_client.h"

namespace hv::wmi {

// Makes the query client; runs on the session's worker thread.
using ClientFactory = std::function<Result<std::unique_ptr<QueryClient>>()>;

class Session {
 public:
  // Starts the worker, waits until it has made its client and returns the ready session, or
  // the factory's error (the worker has ended then).
  static Result<std::unique_ptr<Session>> Open(ClientFactory factory);
  // Stops the worker: queries still waiting fail, the running one finishes first; the client
  // is destroyed on the worker thread.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql);
  // The same, keeping the rows read before a failure (QueryClient::Read).
  QueryRows Read(std::string_view wmi_namespace, std::string_view wql);

 private:
  struct State;
  explicit Session(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Opens the process-wide session over NewPlatformQueryClient(); no error means it is ready.
// A session already open is replaced. The session is closed when the process ends.
Error OpenWMISession();
// The same over another client factory (tests, tools).
Error OpenWMISessionWith(ClientFactory factory);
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
