/*
 * Passes index jobs from many sender handles to one receiver through a shared deque under one
 * mutex. Sends append at the back and the receiver takes from the front, so jobs leave in arrival
 * order. The channel counts its sender handles: at zero the receiver drains what is queued and
 * then sees the end, while an explicit close clears the queue and ends it at once.
 */
#include "index/ingest_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace mvl {

struct IngestChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<IngestJob> jobs;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;  // close_queue

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void drop_sender() {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      last = --senders == 0;
    }
    // The last sender must wake the receiver, which may be asleep on an empty queue and would
    // otherwise learn only at its timeout that no job can come.
    if (last) ready.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
      jobs.clear();
    }
    ready.notify_all();
  }
};

std::string_view ingest_kind_name(IngestKind kind) {
  switch (kind) {
    case IngestKind::IndexFile:
      return "IndexFile";
    case IngestKind::RemoveFile:
      return "RemoveFile";
    case IngestKind::Reindex:
      return "Reindex";
    case IngestKind::RefreshMap:
      return "RefreshMap";
  }
  return "Reindex";
}

IngestSender::IngestSender(std::shared_ptr<IngestChannel> channel) : channel_(std::move(channel)) {
  if (channel_) channel_->add_sender();
}

IngestSender::IngestSender(const IngestSender& other) : channel_(other.channel_) {
  if (channel_) channel_->add_sender();
}

IngestSender& IngestSender::operator=(const IngestSender& other) {
  if (this != &other) {
    IngestSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The count stays unchanged: the share moves over, and the moved-from pointer is null, so its
// destructor drops nothing.
IngestSender::IngestSender(IngestSender&& other) noexcept : channel_(std::move(other.channel_)) {}

IngestSender& IngestSender::operator=(IngestSender&& other) noexcept {
  if (this != &other) {
    // Overwriting the pointer without this would leave the old channel's count one too high and
    // its receiver waiting.
    reset();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

IngestSender::~IngestSender() { reset(); }

void IngestSender::reset() {
  if (channel_) {
    channel_->drop_sender();
    channel_.reset();
  }
}

Status IngestSender::send(IngestJob job) const {
  if (!channel_) return Error{std::string(kClosedChannelText)};
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_alive || channel_->closed)
      return Error{std::string(kClosedChannelText)};
    channel_->jobs.push_back(std::move(job));
  }
  channel_->ready.notify_one();
  return {};
}

void IngestSender::close_queue() const {
  if (channel_) channel_->close();
}

IngestReceiver::IngestReceiver(std::shared_ptr<IngestChannel> channel)
    : channel_(std::move(channel)) {}

IngestReceiver::~IngestReceiver() {
  if (!channel_) return;
  // Flag and clear share one lock, so a concurrent send either lands before the clear or sees the
  // flag and fails.
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_alive = false;
  channel_->jobs.clear();
}

std::optional<IngestJob> IngestReceiver::recv() {
  for (;;) {
    Received got = recv_for(std::chrono::hours(24));
    // A plain timeout has neither job nor `closed`, so the wait starts again.
    if (got.job || got.closed) return std::move(got.job);
  }
}

IngestReceiver::Received IngestReceiver::recv_for(std::chrono::milliseconds timeout) {
  if (!channel_) return {std::nullopt, true};
  std::unique_lock lock(channel_->mutex);
  const bool woken = channel_->ready.wait_for(lock, timeout, [&] {
    return channel_->closed || !channel_->jobs.empty() || channel_->senders == 0;
  });
  if (!woken) return {};
  // Woken without a job means no sender is left. With two jobs queued and no senders, two calls
  // return jobs and the third reports closed.
  if (channel_->closed || channel_->jobs.empty()) return {std::nullopt, true};
  IngestJob job = std::move(channel_->jobs.front());
  channel_->jobs.pop_front();
  return {std::move(job), false};
}

void IngestReceiver::close_queue() {
  if (channel_) channel_->close();
}

IngestQueue make_ingest_queue() {
  auto channel = std::make_shared<IngestChannel>();
  IngestQueue queue{IngestSender(channel), IngestReceiver(channel)};
  return queue;
}

}  // namespace mvl
