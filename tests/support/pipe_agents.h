// Stand-ins for the agent's side of the output and log pipes, for tests that need an agent
// that misbehaves: one that accepts posts and never answers, one that reads each post and
// holds its answer until told to answer, and a log pipe reader that can stop reading and
// resume.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/plugin/protocol/protocol.h"

namespace hv::testing {

// The listener of pipe, or nullptr (with a test failure) when it cannot be served.
inline std::unique_ptr<namedpipes::Listener> ServePipe(const std::string& pipe) {
  auto listener = namedpipes::GetPipeServer()->CreatePipe(pipe);
  if (!listener.ok()) {
    ADD_FAILURE() << "cannot serve " << pipe << ": " << listener.error().Text();
    return nullptr;
  }
  return std::move(listener).value();
}

// Serves a pipe, accepts every connection and holds it open without reading or answering:
// the plugin's post waits for an answer that never comes.
class StalledAgent {
 public:
  explicit StalledAgent(const std::string& pipe) {
    listener_ = ServePipe(pipe);
    if (!listener_) return;
    thread_ = std::thread([this] {
      for (;;) {
        auto conn = listener_->Accept();
        if (!conn.ok()) return;  // closed
        std::lock_guard lock(mu_);
        conns_.push_back(std::move(conn).value());
        cv_.notify_all();
      }
    });
  }
  ~StalledAgent() {
    if (listener_) (void)listener_->Close();
    if (thread_.joinable()) thread_.join();
  }

  // Connections accepted so far.
  std::size_t Accepted() const {
    std::lock_guard lock(mu_);
    return conns_.size();
  }
  // Waits until at least n connections were accepted (false after limit: a hang guard).
  bool WaitForAccepted(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return conns_.size() >= n; });
  }

 private:
  std::unique_ptr<namedpipes::Listener> listener_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<namedpipes::Conn>> conns_;
};

// Serves a pipe, reads every post in full and holds its answer (200, no body, then the
// connection closed) until Answer() is called; posts read after that are answered at once.
class HeldAgent {
 public:
  explicit HeldAgent(const std::string& pipe) {
    listener_ = ServePipe(pipe);
    if (!listener_) return;
    accept_ = std::thread([this] {
      for (;;) {
        auto conn = listener_->Accept();
        if (!conn.ok()) return;  // closed
        std::shared_ptr<namedpipes::Conn> c = std::move(conn).value();
        std::lock_guard lock(mu_);
        conns_.push_back(c);
        servers_.emplace_back([this, c] { Serve(*c); });
      }
    });
  }
  ~HeldAgent() {
    Answer();
    if (listener_) (void)listener_->Close();
    if (accept_.joinable()) accept_.join();
    std::vector<std::thread> servers;
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) (void)c->Close();
      servers.swap(servers_);
    }
    for (auto& t : servers) t.join();
  }

  // Answers the posts held so far and every later one.
  void Answer() {
    {
      std::lock_guard lock(mu_);
      answer_ = true;
    }
    cv_.notify_all();
  }
  // The bodies of the posts read in full so far, in the order they were read.
  std::vector<std::string> Bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // Waits until at least n posts were read in full (false after limit: a hang guard).
  bool WaitForPosts(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return bodies_.size() >= n; });
  }
  // Posts answered so far (the answer was written).
  std::size_t Answered() const {
    std::lock_guard lock(mu_);
    return answered_;
  }

 private:
  void Serve(namedpipes::Conn& c) {
    auto server = protocol::http::ServerHTTPFactory{}.GetServer(&c, &c);
    Result<protocol::Request> request = server->ReceiveRequest();
    if (!request.ok()) return;
    Result<std::string> body = protocol::ReadAll(request->Body.get());
    if (!body.ok()) return;
    {
      std::unique_lock lock(mu_);
      bodies_.push_back(*body);
      cv_.notify_all();
      cv_.wait(lock, [&] { return answer_; });
    }
    if (server->SendResponse(protocol::NewResponse()).ok()) {
      std::lock_guard lock(mu_);
      ++answered_;  // counted before the close that lets the client see the whole answer
    }
    (void)c.Close();  // the answer has no length: its end is the end of the connection
  }

  std::unique_ptr<namedpipes::Listener> listener_;
  std::thread accept_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool answer_ = false;
  std::size_t answered_ = 0;
  std::vector<std::string> bodies_;
  std::vector<std::shared_ptr<namedpipes::Conn>> conns_;
  std::vector<std::thread> servers_;
};

// Serves the log pipe: accepts connections and reads them into one text, unless paused.
class LogPipeReader {
 public:
  explicit LogPipeReader(const std::string& pipe) {
    listener_ = ServePipe(pipe);
    if (!listener_) return;
    accept_ = std::thread([this] {
      for (;;) {
        auto conn = listener_->Accept();
        if (!conn.ok()) return;
        std::shared_ptr<namedpipes::Conn> c = std::move(conn).value();
        std::lock_guard lock(mu_);
        conns_.push_back(c);
        readers_.emplace_back([this, c] { ReadAll(*c); });
      }
    });
  }
  ~LogPipeReader() {
    Resume();
    if (listener_) (void)listener_->Close();
    if (accept_.joinable()) accept_.join();
    std::vector<std::thread> readers;
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) (void)c->Close();
      readers.swap(readers_);
    }
    for (auto& t : readers) t.join();
  }

  // Stops reading (the pipe's buffer fills and the writer's writes wait) / reads again.
  void Pause() {
    std::lock_guard lock(mu_);
    paused_ = true;
  }
  void Resume() {
    {
      std::lock_guard lock(mu_);
      paused_ = false;
    }
    cv_.notify_all();
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Waits until the writer has closed every connection accepted so far (false after limit).
  bool WaitEnded(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return !conns_.empty() && ended_ == conns_.size(); });
  }
  // Waits until the text read so far contains what (false after limit: a hang guard).
  bool WaitFor(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return text_.find(what) != std::string::npos; });
  }

 private:
  void ReadAll(namedpipes::Conn& c) {
    char buf[4096];
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !paused_; });
      }
      auto n = c.Read(buf);
      if (!n.ok() || *n == 0) {
        std::lock_guard lock(mu_);
        ++ended_;
        cv_.notify_all();
        return;
      }
      std::lock_guard lock(mu_);
      text_.append(buf, *n);
      cv_.notify_all();
    }
  }

  std::unique_ptr<namedpipes::Listener> listener_;
  std::thread accept_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool paused_ = false;
  std::size_t ended_ = 0;
  std::string text_;
  std::vector<std::shared_ptr<namedpipes::Conn>> conns_;
  std::vector<std::thread> readers_;
};

}  // namespace hv::testing
