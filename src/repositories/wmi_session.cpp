/*
 * Runs queries from many threads on one worker thread and hands each caller its own result. Read
 * puts a job with a promise in the queue and waits on its future; the worker's loop takes jobs
 * from the front and fulfils the promises. A mutex guards the queue and the stop flag, while the
 * client belongs to the worker alone. A registry holds the process-wide session, which the free
 * functions open, replace, close and query.
 */
#include "src/repositories/wmi_session.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/util/format.h"

namespace hv::wmi {
namespace {

QueryRows Failed(Error err) { return QueryRows{{}, std::move(err), false}; }

// Drops any rows read before a failure; callers that want them use Read.
Result<std::vector<Row>> AsResult(QueryRows read) {
  if (!read.error.ok()) return read.error;
  return std::move(read.rows);
}

}  // namespace

// Shared by the callers and the worker: mu guards queue and stopping, and cv wakes the worker when
// either changes.
struct Session::State {
  struct Job {
    std::string wmi_namespace;
    std::string wql;
    std::promise<QueryRows> done;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> queue;
  bool stopping = false;
  std::thread worker;

  // The worker's whole life: make the client, report through ready, serve jobs, destroy the
  // client. Open blocks on ready, so each way out of the setup must set it first.
  void Run(ClientFactory factory, std::promise<Error> ready) {
    std::unique_ptr<QueryClient> client;
    try {
      Result<std::unique_ptr<QueryClient>> made = factory();
      if (!made.ok()) {
        ready.set_value(made.error());
        return;
      }
      client = std::move(made).value();
    } catch (const std::exception& e) {
      ready.set_value(Errorf("failed to create the WMI query client; error %s", std::string(e.what())));
      return;
    } catch (...) {
      ready.set_value(Errorf("failed to create the WMI query client; error unknown fault"));
      return;
    }
    ready.set_value(Error());
    for (;;) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      // Tested before the queue, so stopping wins over waiting jobs; the destructor has already
      // taken those to fail them.
      if (stopping) break;
      Job job = std::move(queue.front());
      queue.pop_front();
      // Released before the query runs, so callers can queue more work during a slow read.
      lock.unlock();
      try {
        // If Read throws, the promise is still unset, and the handlers below fulfil it with a
        // failure. The exception thus reaches one caller as an error and the worker carries on.
        job.done.set_value(client->Read(job.wmi_namespace, job.wql));
      } catch (const std::exception& e) {
        job.done.set_value(Failed(Errorf("WMI query failed; error %s", std::string(e.what()))));
      } catch (...) {
        job.done.set_value(Failed(Errorf("WMI query failed; error unknown fault")));
      }
    }
    client.reset();  // on this thread: COM is torn down where it was set up
  }
};

Session::Session(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Session>> Session::Open(ClientFactory factory) {
  auto state = std::make_shared<State>();
  std::promise<Error> ready;
  std::future<Error> ready_future = ready.get_future();
  // The thread holds a plain pointer to the state, which stays valid because the worker is joined
  // before the state is released, here on failure or in the destructor.
  state->worker = std::thread([s = state.get(), f = std::move(factory), r = std::move(ready)]() mutable {
    s->Run(std::move(f), std::move(r));
  });
  Error err = ready_future.get();
  if (!err.ok()) {
    // The worker is already returning, but a std::thread destroyed while joinable would terminate
    // the process.
    state->worker.join();
    return err;
  }
  return std::unique_ptr<Session>(new Session(std::move(state)));
}

Session::~Session() {
  std::deque<State::Job> abandoned;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    // Taken under the same lock that sets stopping, so each job is either here or already with the
    // worker, and Read adds none afterwards.
    abandoned.swap(state_->queue);
  }
  state_->cv.notify_all();
  for (State::Job& job : abandoned) job.done.set_value(Failed(Error("the WMI session is closed")));
  if (state_->worker.joinable()) state_->worker.join();
}

Result<std::vector<Row>> Session::Query(std::string_view wmi_namespace, std::string_view wql) {
  return AsResult(Read(wmi_namespace, wql));
}

QueryRows Session::Read(std::string_view wmi_namespace, std::string_view wql) {
  std::future<QueryRows> result;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return Failed(Error("the WMI session is closed"));
    State::Job job{std::string(wmi_namespace), std::string(wql), {}};
    // Taken before the job moves into the queue, since the promise goes with it.
    result = job.done.get_future();
    state_->queue.push_back(std::move(job));
  }
  state_->cv.notify_one();
  return result.get();
}

namespace {

// The process-wide session. Callers hold a shared reference while their query runs, so a
// session being replaced or closed is destroyed only after its last caller is served.
struct Registry {
  std::mutex mu;
  std::shared_ptr<Session> session;
  // Swaps the session out under the lock but lets it go after unlocking, as closing may wait for a
  // running query.
  ~Registry() {
    std::shared_ptr<Session> last;
    {
      std::lock_guard lock(mu);
      last.swap(session);
    }
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

// Opens the new session before touching the old one, so a failing factory leaves the current
// session in use.
Error OpenWMISessionWith(ClientFactory factory) {
  Result<std::unique_ptr<Session>> opened = Session::Open(std::move(factory));
  HV_RETURN_IF_ERROR(opened);
  std::shared_ptr<Session> previous;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    previous = std::exchange(r.session, std::shared_ptr<Session>(std::move(opened).value()));
  }
  return Error();
}

void CloseWMISession() {
  // Declared before the lock so that it is destroyed after it: joining the worker with the
  // registry locked would hold up every other caller.
  std::shared_ptr<Session> previous;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  previous.swap(r.session);
}

QueryRows SessionRead(std::string_view wmi_namespace, std::string_view wql) {
  std::shared_ptr<Session> session;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    // Only the pointer copy is locked; the query itself runs without the registry lock.
    session = r.session;
  }
  if (!session) return Failed(Error("the WMI session is not open"));
  return session->Read(wmi_namespace, wql);
}

Result<std::vector<Row>> SessionQuery(std::string_view wmi_namespace, std::string_view wql) {
  return AsResult(SessionRead(wmi_namespace, wql));
}

}  // namespace hv::wmi
