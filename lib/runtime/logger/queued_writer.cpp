#include "lib/runtime/logger/queued_writer.h"

#include <algorithm>
#include <utility>

namespace hv::logger {
namespace {

thread_local bool t_deferring = false;
// The queues that hold records this thread deferred the wake of.
thread_local std::vector<std::weak_ptr<QueuedWriter>> t_deferred;

}  // namespace

DeferWake::DeferWake() : outer_(!t_deferring) { t_deferring = true; }
DeferWake::~DeferWake() {
  if (outer_) t_deferring = false;
}

void WakeDeferred() {
  std::vector<std::weak_ptr<QueuedWriter>> queues;
  queues.swap(t_deferred);
  for (const auto& weak : queues) {
    if (std::shared_ptr<QueuedWriter> queue = weak.lock()) queue->Wake();
  }
}

QueuedWriter::QueuedWriter(std::shared_ptr<QueueSink> sink, QueueLimits limits, DropNotice notice)
    : sink_(std::move(sink)), limits_(limits), notice_(std::move(notice)) {
  thread_ = std::thread([this] { Run(); });
}

QueuedWriter::~QueuedWriter() {
  Close(std::chrono::steady_clock::duration::zero());
  std::lock_guard join(join_mu_);
  if (thread_.joinable()) thread_.join();
}

Error QueuedWriter::Write(std::string_view record) {
  std::weak_ptr<QueuedWriter> self = t_deferring ? weak_from_this() : std::weak_ptr<QueuedWriter>();
  const bool defer = !self.expired();
  std::unique_lock lock(mu_);
  if (closing_) return Error("log queue is closed");
  if (!dropping_ && !queue_.empty() &&
      (queue_.size() + 1 > limits_.max_records || bytes_ + record.size() > limits_.max_bytes)) {
    dropping_ = true;
  }
  if (dropping_) {
    ++dropped_;
    return Error("log queue is full");
  }
  queue_.emplace_back(record);
  bytes_ += record.size();
  if (defer) {
    lock.unlock();
    const bool known = std::any_of(t_deferred.begin(), t_deferred.end(), [&](const std::weak_ptr<QueuedWriter>& q) {
      return !q.owner_before(self) && !self.owner_before(q);
    });
    if (!known) t_deferred.push_back(std::move(self));
    return Error();
  }
  const bool wake = Sleeping();
  if (wake) woken_ = true;
  lock.unlock();
  if (wake) wake_.notify_one();  // outside the lock: the writer thread need not wait for it
  return Error();
}

void QueuedWriter::Wake() {
  {
    std::lock_guard lock(mu_);
    if (!Sleeping() || lingering_ || queue_.empty()) return;  // lingering: it looks by itself
    woken_ = true;
  }
  wake_.notify_one();
}

bool QueuedWriter::Flush(std::chrono::steady_clock::time_point deadline) {
  Wake();  // records queued under a DeferWake
  std::unique_lock lock(mu_);
  return drained_.wait_until(lock, deadline, [this] { return ended_ || (queue_.empty() && !writing_ && !dropping_); });
}

void QueuedWriter::Close(std::chrono::steady_clock::duration grace) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    closing_ = true;
  }
  wake_.notify_one();
  sink_->SetWriteDeadline(std::chrono::steady_clock::now() + grace);
}

bool QueuedWriter::Join(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mu_);
    if (!closing_) return false;
    if (!drained_.wait_until(lock, deadline, [this] { return ended_; })) return false;
  }
  // ended_ is the thread's last act under the lock: the join returns at once.
  std::lock_guard join(join_mu_);
  if (thread_.joinable()) thread_.join();
  return true;
}

std::uint64_t QueuedWriter::Dropping() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void QueuedWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    auto ready = [this] {
      woken_ = false;  // a wake that finds nothing to do is spent: the next record wakes again
      return closing_ || dropping_ || !queue_.empty();
    };
    waiting_ = true;
    if (lingering_) {
      if (!wake_.wait_for(lock, kLinger, ready)) {
        lingering_ = false;  // nothing came: from now on a deferred record wakes this thread
        waiting_ = false;
        continue;
      }
    } else {
      wake_.wait(lock, ready);
    }
    waiting_ = false;
    lingering_ = true;
    std::string record;
    if (!queue_.empty()) {
      record = std::move(queue_.front());
      queue_.pop_front();
      bytes_ -= record.size();
    } else if (dropping_ && !closing_) {
      // The queue has drained: report the gap, then take records again.
      record = notice_ ? notice_(dropped_) : std::string();
      dropped_ = 0;
      dropping_ = false;
      if (record.empty()) {
        drained_.notify_all();
        continue;
      }
    } else {
      break;  // closing, nothing left
    }
    writing_ = true;
    lock.unlock();
    const Error err = sink_->Write(record);  // a failed write loses the record, by design
    lock.lock();
    writing_ = false;
    drained_.notify_all();
    if (!err.ok() && closing_) break;  // the close grace has passed, or the sink is gone
  }
  lock.unlock();
  (void)sink_->Close();
  lock.lock();
  ended_ = true;
  drained_.notify_all();
}

}  // namespace hv::logger
