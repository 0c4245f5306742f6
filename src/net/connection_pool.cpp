#include "net/connection_pool.h"

#include <array>
#include <mutex>
#include <vector>

namespace vd::net {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct ConnectionPool::State {
  State() {
    init_curl_once();
    idle.reserve(kKeptHandles);  // so giving a handle back never allocates
    share = curl_share_init();
    if (share == nullptr) {
      return;  // the handles then keep their own DNS answers and TLS sessions
    }
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // curl holds this address as the share's user data.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Every handle leaves the share before the share goes.
  ~State() {
    for (CURL* handle : idle) {
      curl_easy_cleanup(handle);
    }
    curl_share_cleanup(share);
  }

  // curl pairs each lock with an unlock on the same thread and holds it only inside its own calls.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  CURL* take() {
    {
      std::scoped_lock guard(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();  // the most recent one: its connection is the least likely to have closed
        idle.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (handle != nullptr && share != nullptr) {
      curl_easy_setopt(handle, CURLOPT_SHARE, share);
    }
    return handle;
  }

  void give_back(CURL* handle) {
    curl_easy_reset(handle);  // keeps the connections and the share, drops every option of the last transfer
    {
      std::scoped_lock guard(idle_mutex);
      if (idle.size() < kKeptHandles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks{};
  CURLSH* share = nullptr;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;
};

ConnectionPool::ConnectionPool() : state_(std::make_shared<State>()) {}

ConnectionPool::Lease ConnectionPool::lease() const { return Lease(state_, state_->take()); }

ConnectionPool::Lease::~Lease() {
  if (handle_ != nullptr) {
    pool_->give_back(handle_);
  }
}

}  // namespace vd::net
