/*
 * Stands in for the browser's probe window so that tests can run without a shell. Window requests
 * are logged and then answered from a small state: the open window's number, if any, and a switch
 * that refuses requests. Cookie reads are answered from tables filled by the setters, after an
 * optional delay. One mutex guards all of this, so a test can change the state or read the logs
 * while another thread uses the view.
 */
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/browser/probe_web_view.h"

namespace vd::test {

// A probe window that answers cookie reads from tables and records what was asked of it: "build {url}",
// "navigate {window} {url}", "focus {window}", "close {window}" in calls(), evaluated scripts in scripts().
class FakeProbeView final : public engine::browser::ProbeWebView {
 public:
  using ProbeWindow = engine::browser::ProbeWindow;
  using ShellAnswer = engine::browser::ShellAnswer;

  std::optional<ProbeWindow> find() override {
    std::scoped_lock lock(mutex_);
    return window_;
  }
  // The request is logged even when refused. Success gives the window a new number, so a number
  // held from before then gets "window closed".
  ShellAnswer build(std::string_view url) override {
    std::scoped_lock lock(mutex_);
    calls_.push_back(fmt::format("build {}", url));
    if (refuse_) {
      return std::unexpected("no display");
    }
    window_ = ++built_;
    return {};
  }
  ShellAnswer navigate(ProbeWindow window, std::string_view url) override {
    return call(window, fmt::format("navigate {} {}", window, url));
  }
  ShellAnswer focus(ProbeWindow window) override { return call(window, fmt::format("focus {}", window)); }
  ShellAnswer evaluate(ProbeWindow window, std::string_view script) override {
    std::scoped_lock lock(mutex_);
    // Recorded before the window check, so `scripts()` also lists scripts sent to a closed or
    // replaced window. The refusal switch has no effect here.
    scripts_.emplace_back(script);
    if (window_ != window) {
      return std::unexpected("window closed");
    }
    return {};
  }
  ShellAnswer close(ProbeWindow window) override {
    // `call` locks the mutex itself, and a `std::mutex` cannot be locked twice by one thread, so
    // the lock below has to come after it. A refused close leaves the window open.
    auto answer = call(window, fmt::format("close {}", window));
    std::scoped_lock lock(mutex_);
    if (answer) {
      window_.reset();
    }
    return answer;
  }
  engine::browser::WebCookies all_cookies() override {
    // Sleeps before taking the lock, so other threads can use the view during a slow read. The
    // read appears in `reads()` once the delay is over.
    std::this_thread::sleep_for(read_delay());
    std::scoped_lock lock(mutex_);
    reads_.emplace_back("*");
    return all_;
  }
  engine::browser::WebCookies cookies_for_url(std::string_view url) override {
    std::this_thread::sleep_for(read_delay());
    std::scoped_lock lock(mutex_);
    reads_.emplace_back(url);
    const auto found = per_url_.find(std::string(url));
    // A URL without a table entry gives an empty set, not an error. The lookup needs the exact
    // string.
    return found == per_url_.end() ? engine::browser::WebCookies{} : found->second;
  }

  // An open window as if built before; closing it by hand (the user) leaves no window.
  void set_open(bool open) {
    std::scoped_lock lock(mutex_);
    // Opening takes a fresh number even if a window is already open, so numbers handed out earlier
    // go stale.
    window_ = open ? std::optional<ProbeWindow>(++built_) : std::nullopt;
  }
  // Each cookie read takes this long, as the shell's answers do.
  void set_read_delay(std::chrono::milliseconds delay) {
    std::scoped_lock lock(mutex_);
    read_delay_ = delay;
  }
  // Applies to build, navigate, focus and close; cookie reads still answer.
  void refuse_requests(bool refuse) {
    std::scoped_lock lock(mutex_);
    refuse_ = refuse;
  }
  void set_all_cookies(engine::browser::WebCookies cookies) {
    std::scoped_lock lock(mutex_);
    all_ = std::move(cookies);
  }
  void set_cookies_for(const std::string& url, engine::browser::WebCookies cookies) {
    std::scoped_lock lock(mutex_);
    per_url_[url] = std::move(cookies);
  }
  // "*" for a read of all cookies, else the URL read.
  std::vector<std::string> reads() const {
    std::scoped_lock lock(mutex_);
    return reads_;
  }
  std::vector<std::string> scripts() const {
    std::scoped_lock lock(mutex_);
    return scripts_;
  }
  std::vector<std::string> calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
  }

 private:
  // Logs first, then checks for refusal, then for a stale window, so a refused request on a closed
  // window reports the refusal.
  ShellAnswer call(ProbeWindow window, std::string entry) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(entry));
    if (refuse_) {
      return std::unexpected("the shell refused");
    }
    // An empty optional is unequal to any number, so this covers a closed window as well as a
    // replaced one.
    if (window_ != window) {
      return std::unexpected("window closed");
    }
    return {};
  }

  // Copies the delay under the lock and releases it, so that the caller does not sleep while
  // holding it.
  std::chrono::milliseconds read_delay() const {
    std::scoped_lock lock(mutex_);
    return read_delay_;
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::chrono::milliseconds read_delay_{0};
  // A new view starts with window 1 already open, and `built_` matches it, so the first build
  // returns 2. Tests that need no window call `set_open(false)` first.
  std::optional<ProbeWindow> window_ = 1;
  ProbeWindow built_ = 1;
  bool refuse_ = false;
  engine::browser::WebCookies all_;
  std::map<std::string, engine::browser::WebCookies> per_url_;
  std::vector<std::string> reads_;
  std::vector<std::string> scripts_;
  std::vector<std::string> calls_;
};

}  // namespace vd::test
