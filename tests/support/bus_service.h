#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <gio/gio.h>

namespace vd::test {

// A D-Bus service of the test's, served on a thread of its own: it owns `name` on the bus at `address` and exports
// the first interface of `interface_xml` at `path`. Every method call goes to `on_call` on that thread, which
// answers it or keeps it; `on_close` runs there before the service leaves the bus (to answer what was kept).
class BusService {
 public:
  using OnCall = std::function<void(GVariant* parameters, GDBusMethodInvocation* invocation)>;

  BusService(std::string address, std::string name, std::string path, std::string interface_xml, OnCall on_call,
             std::function<void()> on_close = {});
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Whether the service took its name; the test has failed when not.
  [[nodiscard]] bool serving() const { return serving_; }

 private:
  void serve(const std::function<void(bool)>& ready);

  const std::string address_;
  const std::string name_;
  const std::string path_;
  const std::string interface_xml_;
  const OnCall on_call_;
  const std::function<void()> on_close_;
  GMainContext* const context_;
  GMainLoop* const loop_;
  bool serving_ = false;
  std::thread thread_;
};

}  // namespace vd::test
