#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/cancel_token.h"

namespace vd::platform {

// A counting semaphore that grants permits strictly in the order they were asked for.
//
// Copies share one semaphore. A permit keeps the semaphore's state alive and gives its slot back when it is
// destroyed, so a semaphore may be replaced by a new one (with a new permit count) while permits of the old one
// are still held: those return to the old one, which is freed with its last copy or permit.
//
// Shutdown: `close()` stops all granting; every waiter returns nullopt at once and later acquires return nullopt
// without waiting. Permits held at that moment stay valid and may be released at any time, on any thread. A
// waiter whose token trips leaves the queue and returns nullopt within about 50 ms.
class FifoSemaphore {
  struct State;

 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class FifoSemaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release();

    std::shared_ptr<State> state_;
  };

  // Called once: with the permit, or with nullopt when the request's token trips or the semaphore is closed first.
  using Grant = std::move_only_function<void(std::optional<Permit>)>;

  explicit FifoSemaphore(std::size_t permits);

  // Waits for a permit in arrival order; nullopt when `token` trips or the semaphore is closed first.
  [[nodiscard]] std::optional<Permit> acquire(const CancelToken& token) const;
  // Queues a request in the same arrival order and returns at once, so a waiting request costs no thread of its
  // own. One thread per semaphore, alive while requests are queued, hands out their permits and notices tripped
  // tokens within about 50 ms; `grant` runs on it, outside the semaphore's lock, so it must be quick and must not
  // throw. False, and `grant` never called, when the semaphore is closed or that thread cannot be started.
  [[nodiscard]] bool enqueue(const CancelToken& token, Grant grant) const;
  // A permit when one is free and nobody waits ahead, else nullopt at once.
  [[nodiscard]] std::optional<Permit> try_acquire() const;

  void close() const;

  [[nodiscard]] std::size_t permits() const;
  [[nodiscard]] std::size_t available() const;
  [[nodiscard]] std::size_t waiting() const;

 private:
  static void dispatch(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace vd::platform
