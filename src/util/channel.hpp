#pragma once
// Channels between threads: bounded (send waits while full) or unbounded. The sending side sees
// a dropped receiver (send returns false); the receiving side sees every sender gone (closed)
// once the queue is drained.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumova::util {

enum class RecvError { Timeout, Closed };

namespace detail {
template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable readable, writable;
    std::deque<T> queue;
    std::size_t capacity;  // 0: unbounded
    std::size_t senders = 1;
    bool closed = false;          // no more values will come
    bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Sender(const Sender& o) : s_(o.s_) {
        if (s_) {
            std::lock_guard lock(s_->mutex);
            ++s_->senders;
        }
    }
    Sender& operator=(const Sender& o) {
        if (this != &o) {
            release();
            s_ = o.s_;
            if (s_) {
                std::lock_guard lock(s_->mutex);
                ++s_->senders;
            }
        }
        return *this;
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Waits while a bounded channel is full. False when the receiver is gone or the channel closed.
    bool send(T value) {
        if (!s_) return false;
        std::unique_lock lock(s_->mutex);
        s_->writable.wait(lock, [&] {
            return s_->receiver_gone || s_->closed || s_->capacity == 0 ||
                   s_->queue.size() < s_->capacity;
        });
        if (s_->receiver_gone || s_->closed) return false;
        s_->queue.push_back(std::move(value));
        s_->readable.notify_one();
        return true;
    }
    // Never waits: false when full, closed or the receiver is gone.
    bool try_send(T value) {
        if (!s_) return false;
        std::lock_guard lock(s_->mutex);
        if (s_->receiver_gone || s_->closed) return false;
        if (s_->capacity != 0 && s_->queue.size() >= s_->capacity) return false;
        s_->queue.push_back(std::move(value));
        s_->readable.notify_one();
        return true;
    }
    bool receiver_alive() const {
        if (!s_) return false;
        std::lock_guard lock(s_->mutex);
        return !s_->receiver_gone;
    }
    // Ends the channel for every sender: the receiver drains what is queued, then sees Closed.
    void close() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        s_->closed = true;
        s_->readable.notify_all();
        s_->writable.notify_all();
    }

private:
    void release() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mutex);
            if (--s_->senders == 0) {
                s_->closed = true;
                s_->readable.notify_all();
            }
        }
        s_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            drop();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // Waits for a value; nullopt once closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(s_->mutex);
        s_->readable.wait(lock, [&] { return !s_->queue.empty() || s_->closed; });
        return pop(lock);
    }
    std::expected<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(s_->mutex);
        if (!s_->readable.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->closed; }))
            return std::unexpected(RecvError::Timeout);
        auto v = pop(lock);
        if (!v) return std::unexpected(RecvError::Closed);
        return std::move(*v);
    }
    std::expected<T, RecvError> try_recv() { return recv_for(std::chrono::steady_clock::duration::zero()); }
    // Drops the receiving side: senders see it at once.
    void drop() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mutex);
            s_->receiver_gone = true;
            s_->queue.clear();
            s_->writable.notify_all();
        }
        s_.reset();
    }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (s_->queue.empty()) return std::nullopt;
        T v = std::move(s_->queue.front());
        s_->queue.pop_front();
        s_->writable.notify_one();
        return v;
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// capacity 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
    auto s = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace lumova::util
