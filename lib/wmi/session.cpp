#include "lib/wmi/session.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "lib/util/duration.h"
#include "lib/util/format.h"
#include "lib/util/strings.h"

namespace hv::wmi {
namespace {

QueryRows Failed(Error err) { return QueryRows{{}, std::move(err), false}; }

Result<std::vector<Row>> AsResult(QueryRows read) {
  if (!read.error.ok()) return read.error;
  return std::move(read.value);
}

// What a stuck query is remembered by: its namespace and the class it asks (the word after
// FROM), since a provider hangs for a class, whichever instance a query picks; the whole text
// when no class can be told.
std::string QueryKey(std::string_view wmi_namespace, std::string_view wql) {
  std::string key = util::ToLowerAscii(wmi_namespace);
  key += '\n';
  const std::string lower = util::ToLowerAscii(wql);
  std::size_t at = 0;
  while ((at = lower.find("from", at)) != std::string::npos) {
    const bool starts = at == 0 || lower[at - 1] == ' ' || lower[at - 1] == '\t' || lower[at - 1] == '\n';
    const std::size_t after = at + 4;
    if (starts && after < lower.size() && (lower[after] == ' ' || lower[after] == '\t' || lower[after] == '\n')) {
      const std::size_t begin = lower.find_first_not_of(" \t\r\n", after);
      if (begin == std::string::npos) break;
      const std::size_t end = lower.find_first_of(" \t\r\n", begin);
      return key + lower.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    at = after;
  }
  return key + std::string(wql);
}

// How long past the deadline a running query may take to come back before its worker is
// abandoned: a client that ends the query at the deadline itself needs a moment to return.
std::chrono::milliseconds AbandonGrace(std::chrono::milliseconds limit) {
  return std::min<std::chrono::milliseconds>(limit / 4, std::chrono::seconds(5));
}

}  // namespace

struct Session::State {
  struct Job {
    std::string wmi_namespace;
    std::string wql;
    bool running = false;
    bool done = false;
    QueryClock::time_point started;
    QueryRows result;
  };
  // One worker thread and what its caller needs to abandon it.
  struct Worker {
    std::thread thread;
    bool abandoned = false;
    std::shared_ptr<Job> job;  // the query it runs now
  };

  ClientFactory factory;
  SessionOptions options;
  mutable std::mutex mu;
  std::condition_variable work_cv;  // workers wait here for jobs
  std::condition_variable done_cv;  // callers wait here for their job
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;
  std::shared_ptr<Worker> current;       // none until needed after an abandonment
  std::multiset<std::string> stuck_queries;  // keys of abandoned runs still in progress
  std::size_t stuck_workers = 0;

  // Makes the client on the worker's own thread; the error when that fails.
  static Result<std::unique_ptr<QueryClient>> MakeClient(const ClientFactory& factory) {
    try {
      return factory();
    } catch (const std::exception& e) {
      return Errorf("failed to create the WMI query client; error %s", std::string(e.what()));
    } catch (...) {
      return Errorf("failed to create the WMI query client; error unknown fault");
    }
  }

  static QueryRows RunOne(QueryClient& client, const Job& job, std::chrono::milliseconds limit) {
    try {
      client.SetQueryDeadline(job.started + limit, limit);
      return client.Read(job.wmi_namespace, job.wql);
    } catch (const std::exception& e) {
      return Failed(Errorf("WMI query failed; error %s", std::string(e.what())));
    } catch (...) {
      return Failed(Errorf("WMI query failed; error unknown fault"));
    }
  }

  // The body of one worker. `ready` gets the factory's result (the first worker's opener
  // waits for it); a later worker whose factory fails fails the queries waiting for it.
  static void Run(std::shared_ptr<State> self, std::shared_ptr<Worker> me, std::promise<Error>* ready) {
    Result<std::unique_ptr<QueryClient>> made = MakeClient(self->factory);
    if (!made.ok()) {
      if (ready != nullptr) {
        ready->set_value(made.error());
        return;
      }
      std::lock_guard lock(self->mu);
      for (auto& job : self->queue) {
        job->done = true;
        job->result = Failed(made.error());
      }
      self->queue.clear();
      if (self->current == me) {
        me->thread.detach();
        self->current.reset();
      }
      self->done_cv.notify_all();
      return;
    }
    std::unique_ptr<QueryClient> client = std::move(made).value();
    if (ready != nullptr) ready->set_value(Error());
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(self->mu);
        self->work_cv.wait(lock, [&] { return self->stopping || me->abandoned || !self->queue.empty(); });
        if (self->stopping || me->abandoned) break;
        job = std::move(self->queue.front());
        self->queue.pop_front();
        job->running = true;
        job->started = QueryClock::now();
        me->job = job;
      }
      self->done_cv.notify_all();  // the caller's deadline starts now
      QueryRows result = RunOne(*client, *job, self->options.query_deadline);
      std::lock_guard lock(self->mu);
      me->job.reset();
      if (me->abandoned) {  // the caller has gone with a time-out: the late result is dropped
        self->stuck_queries.erase(self->stuck_queries.find(QueryKey(job->wmi_namespace, job->wql)));
        --self->stuck_workers;
        break;
      }
      job->done = true;
      job->result = std::move(result);
      self->done_cv.notify_all();
    }
    client.reset();  // on this thread: COM is torn down where it was set up
  }

  // Starts a worker for the queue (called under mu when no worker is current).
  void StartWorker(const std::shared_ptr<State>& self) {
    auto worker = std::make_shared<Worker>();
    current = worker;
    worker->thread = std::thread([self, worker] { Run(self, worker, nullptr); });
  }

  // Gives up the current worker, stuck in `job` (called under mu).
  void Abandon(const std::shared_ptr<State>& self, const Job& job) {
    std::shared_ptr<Worker> stuck = std::move(current);
    stuck->abandoned = true;
    stuck->thread.detach();
    stuck_queries.insert(QueryKey(job.wmi_namespace, job.wql));
    ++stuck_workers;
    if (!queue.empty()) StartWorker(self);
  }
};

Session::Session(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Session>> Session::Open(ClientFactory factory, SessionOptions options) {
  auto state = std::make_shared<State>();
  state->factory = std::move(factory);
  state->options = options;
  auto worker = std::make_shared<State::Worker>();
  std::promise<Error> ready;
  std::future<Error> ready_future = ready.get_future();
  worker->thread = std::thread([state, worker, &ready] { State::Run(state, worker, &ready); });
  Error err = ready_future.get();
  if (!err.ok()) {
    worker->thread.join();
    return err;
  }
  {
    std::lock_guard lock(state->mu);
    state->current = std::move(worker);
  }
  return std::unique_ptr<Session>(new Session(std::move(state)));
}

Session::~Session() {
  std::deque<std::shared_ptr<State::Job>> abandoned;
  std::shared_ptr<State::Worker> worker;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    abandoned.swap(state_->queue);
    worker = std::move(state_->current);
    for (auto& job : abandoned) {
      job->done = true;
      job->result = Failed(Error("the WMI session is closed"));
    }
  }
  state_->work_cv.notify_all();
  state_->done_cv.notify_all();
  if (worker && worker->thread.joinable()) worker->thread.join();
}

Result<std::vector<Row>> Session::Query(std::string_view wmi_namespace, std::string_view wql) {
  return AsResult(Read(wmi_namespace, wql));
}

std::size_t Session::StuckWorkers() const {
  std::lock_guard lock(state_->mu);
  return state_->stuck_workers;
}

QueryRows Session::Read(std::string_view wmi_namespace, std::string_view wql) {
  State& s = *state_;
  const std::chrono::milliseconds limit = s.options.query_deadline;
  auto job = std::make_shared<State::Job>();
  job->wmi_namespace = std::string(wmi_namespace);
  job->wql = std::string(wql);
  std::unique_lock lock(s.mu);
  if (s.stopping) return Failed(Error("the WMI session is closed"));
  if (s.stuck_queries.count(QueryKey(wmi_namespace, wql)) != 0) {
    return Failed(QueryTimedOut(wmi_namespace, wql, limit));
  }
  if (s.stuck_workers >= s.options.max_stuck) {
    return Failed(Errorf("WMI is not answering: %d queries are still running past their deadline of %s",
                         s.stuck_workers, util::FormatDuration(limit)));
  }
  if (!s.current) s.StartWorker(state_);
  s.queue.push_back(job);
  s.work_cv.notify_all();
  for (;;) {
    if (job->done) return std::move(job->result);
    if (!job->running) {
      s.done_cv.wait(lock);
      continue;
    }
    // The client gives up at the deadline by itself where it can; the caller waits a little
    // longer for that before it takes the worker for stuck.
    const QueryClock::time_point deadline = job->started + limit + AbandonGrace(limit);
    if (s.done_cv.wait_until(lock, deadline) == std::cv_status::timeout && !job->done &&
        QueryClock::now() >= deadline) {
      // Still running past its deadline: the client did not give up by itself, so the call
      // it is in does not return. Its worker is left behind.
      if (s.current && s.current->job == job) s.Abandon(state_, *job);
      return Failed(QueryTimedOut(wmi_namespace, wql, limit));
    }
  }
}

namespace {

// The process-wide session. Callers hold a shared reference while their query runs, so a
// session being replaced or closed is destroyed only after its last caller is served.
struct Registry {
  std::mutex mu;
  std::shared_ptr<Session> session;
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

Error OpenWMISessionWith(ClientFactory factory, SessionOptions options) {
  HV_ASSIGN_OR_RETURN(std::shared_ptr<Session> opened, Session::Open(std::move(factory), options));
  std::shared_ptr<Session> previous;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    previous = std::exchange(r.session, std::move(opened));
  }
  return Error();
}

void CloseWMISession() {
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
    session = r.session;
  }
  if (!session) return Failed(Error("the WMI session is not open"));
  return session->Read(wmi_namespace, wql);
}

Result<std::vector<Row>> SessionQuery(std::string_view wmi_namespace, std::string_view wql) {
  return AsResult(SessionRead(wmi_namespace, wql));
}

}  // namespace hv::wmi
