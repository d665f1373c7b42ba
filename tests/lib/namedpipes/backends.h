// The pipe implementations a test program exercises, with what differs between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/namedpipes/namedpipes.h"

namespace hv::namedpipes::testing {

struct Backend {
  std::string name;
  std::shared_ptr<PipeServer> server;
  std::shared_ptr<PipeClient> client;
  // Dialing a name nobody serves fails at once (else: polls until the time-out passes).
  bool dial_missing_fails_at_once = true;
  // A read deadline already in the past fails the next read (else: it means no deadline).
  bool past_read_deadline_times_out = true;
  // Clients the server's queue holds before further dials must wait (POSIX accept backlog).
  int queued_clients_before_busy = 0;
  // A client may connect and leave while no Accept waits (POSIX queue, fallback first instance).
  bool client_can_connect_before_accept = true;
  // The error text of a pending Accept interrupted by Close.
  std::string listener_closed_text;
  // Rounds of the handle-leak loop (the fallback client polls every 100 ms for the next instance).
  int leak_rounds = 1000;
  // The error text of Accept on a listener already closed.
  std::string accept_after_close_text;
  // The error text of a read interrupted by closing its connection ("" = any error).
  std::string read_closed_text;
  // The error text of a dial to a missing/busy pipe after the time-out, given the pipe name.
  std::function<std::string(const std::string&)> dial_timeout_text;
  // The error text of a read whose deadline passed while it waited, given the pipe name.
  std::function<std::string(const std::string&)> read_timeout_text;
};

std::vector<Backend> Backends();

// A pipe name no other test (or test run) uses.
std::string UniquePipeName(const std::string& tag);

// The value of a freshly made system handle or descriptor (closed again at once): freed slots
// are reused, so a leak in a loop shows as a growing value.
std::int64_t FreshHandleValue();

}  // namespace hv::namedpipes::testing
