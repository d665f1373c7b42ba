// A writer that never makes its caller wait for the destination: records go into a bounded
// queue that one writer thread drains into the sink (the agent's log pipe).
//
//   auto queue = std::make_shared<QueuedWriter>(sink, QueueLimits{}, notice);
//   log->SetWriter(queue);          // every record: one Write, one write on the sink
//   queue->Flush(deadline);         // before the process ends
//   queue->Close(std::chrono::seconds(1));
//   queue->Join(deadline);          // the writer thread, once it has ended
//
// Limits: the queue holds at most kMaxRecords records and kMaxBytes bytes (4,096 records,
// 4 MiB: minutes of the plugin's normal logging, a few seconds of a debug flood, and a
// small part of a 32-bit process's memory). A record larger than the byte limit is taken
// only into an empty queue. While the sink keeps up nothing is dropped.
//
// When a record does not fit, the queue starts dropping: that record and every later one are
// dropped and counted until the writer thread has emptied the queue (the sink is taking
// records again). The writer thread then writes one record made by the drop notice, saying
// how many were dropped, and the queue takes records again. Records therefore arrive in the
// order they were written, with one notice where the gap is.
//
// A thread that must not pay for waking the writer thread at a given moment (the request
// thread between reading a request and closing its connection) writes under a DeferWake:
// its records are queued in order as any other, but the writer thread is woken only later,
// by WakeDeferred on that thread, by a record written without deferral, or by Flush and Close,
// whichever comes first. Nothing deferred is lost: Flush and Close write it too. After it has
// written a record the writer thread looks for more for kLinger before it waits without
// limit; meanwhile WakeDeferred leaves it alone, so that a stream of deferred records costs
// one wake-up per kLinger rather than one per record, and waits at most that long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/io.h"

namespace hv::logger {

// Where the writer thread writes.
class QueueSink : public io::Writer {
 public:
  // Releases the destination; called once, by the writer thread, when it ends.
  virtual Error Close() = 0;
  // Makes a Write that is waiting now, and every later one, fail once deadline has passed.
  // Called from another thread while the writer thread may be blocked in Write.
  virtual void SetWriteDeadline(std::chrono::steady_clock::time_point deadline) = 0;
};

// How long the writer thread looks for further records after writing one (see above).
inline constexpr std::chrono::milliseconds kLinger{1};

struct QueueLimits {
  static constexpr std::size_t kMaxRecords = 4096;
  static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
  std::size_t max_records = kMaxRecords;
  std::size_t max_bytes = kMaxBytes;
};

class QueuedWriter final : public io::Writer, public std::enable_shared_from_this<QueuedWriter> {
 public:
  // Makes the record that reports `dropped` dropped records (one Text record).
  using DropNotice = std::function<std::string(std::uint64_t dropped)>;

  // Starts the writer thread.
  QueuedWriter(std::shared_ptr<QueueSink> sink, QueueLimits limits, DropNotice notice);
  // Close(0), then joins the writer thread.
  ~QueuedWriter() override;
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Queues one record and returns at once. Fails (the record is lost) when the queue is
  // dropping, full, or closed. Under a DeferWake of the calling thread the writer thread is
  // not woken (when the queue is owned by a shared_ptr; otherwise it is, as always).
  Error Write(std::string_view record) override;

  // Wakes the writer thread for what is queued.
  void Wake();

  // Waits until every record queued so far (and a pending drop notice) has been written,
  // or the writer has ended, or deadline passes. True when nothing is left to write.
  bool Flush(std::chrono::steady_clock::time_point deadline);

  // Stops taking records and returns at once. The writer thread writes what is queued for at
  // most `grace` (later writes fail through the sink's deadline), then closes the sink and
  // ends. Later calls have no effect.
  void Close(std::chrono::steady_clock::duration grace);

  // After Close: waits until the writer thread has ended (the queue is written or the grace
  // has passed) or deadline passes. When it has ended the thread is joined and the answer is
  // true; otherwise it is left running (the destructor joins it) and the answer is false.
  // Before Close the thread cannot end: the answer is false at once, without waiting.
  bool Join(std::chrono::steady_clock::time_point deadline);

  // Records dropped since the last notice (tests).
  std::uint64_t Dropping() const;

 private:
  void Run();
  // Under mu_: the writer thread waits for work and must be woken.
  bool Sleeping() const { return waiting_ && !woken_; }

  const std::shared_ptr<QueueSink> sink_;
  const QueueLimits limits_;
  const DropNotice notice_;

  mutable std::mutex mu_;
  std::condition_variable wake_;     // the writer thread: work, or closing
  std::condition_variable drained_;  // Flush: progress of the writer thread
  std::deque<std::string> queue_;
  std::size_t bytes_ = 0;
  bool waiting_ = false;   // the writer thread waits on wake_
  bool woken_ = false;     // ... and has been notified since
  bool lingering_ = false; // its wait is the timed one of kLinger
  bool writing_ = false;   // the writer thread is in a sink write
  bool dropping_ = false;  // a record did not fit; nothing is taken until the queue is empty
  std::uint64_t dropped_ = 0;
  bool closing_ = false;
  bool ended_ = false;
  std::mutex join_mu_;  // one join of thread_ (Join, the destructor)
  std::thread thread_;
};

// While one lives, the calling thread's records to queued writers do not wake their writer
// threads (see the top of this file). Scopes nest.
class DeferWake {
 public:
  DeferWake();
  ~DeferWake();
  DeferWake(const DeferWake&) = delete;
  DeferWake& operator=(const DeferWake&) = delete;

 private:
  bool outer_;
};

// Wakes the writer threads of the queues that hold records this thread wrote under a
// DeferWake (each once), and forgets them.
void WakeDeferred();

}  // namespace hv::logger
