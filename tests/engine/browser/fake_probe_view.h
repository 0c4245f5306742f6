#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/browser/probe_web_view.h"

namespace vd::test {

// A probe window that answers cookie reads from tables and records what was asked of it.
class FakeProbeView final : public engine::browser::ProbeWebView {
 public:
  bool exists() override {
    std::scoped_lock lock(mutex_);
    return open_;
  }
  std::expected<void, std::string> evaluate(std::string_view script) override {
    std::scoped_lock lock(mutex_);
    scripts_.emplace_back(script);
    if (!open_) {
      return std::unexpected("window closed");
    }
    return {};
  }
  engine::browser::WebCookies all_cookies() override {
    std::scoped_lock lock(mutex_);
    reads_.emplace_back("*");
    return all_;
  }
  engine::browser::WebCookies cookies_for_url(std::string_view url) override {
    std::scoped_lock lock(mutex_);
    reads_.emplace_back(url);
    const auto found = per_url_.find(std::string(url));
    return found == per_url_.end() ? engine::browser::WebCookies{} : found->second;
  }

  void set_open(bool open) {
    std::scoped_lock lock(mutex_);
    open_ = open;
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

 private:
  mutable std::mutex mutex_;
  bool open_ = true;
  engine::browser::WebCookies all_;
  std::map<std::string, engine::browser::WebCookies> per_url_;
  std::vector<std::string> reads_;
  std::vector<std::string> scripts_;
};

}  // namespace vd::test
