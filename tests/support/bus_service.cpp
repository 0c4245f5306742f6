/*
 * Offers one object on a message bus from a thread of its own, so a test can act as the service
 * its code talks to. The constructor starts the thread and waits until serve() reports whether the
 * setup worked; from then on a main loop on a private context hands each method call to the
 * callback. The destructor stops that loop from outside and joins the thread.
 */
#include "support/bus_service.h"

#include <future>

#include <gtest/gtest.h>

namespace vd::test {

namespace {

// The last argument is the address of `on_call_`, given at registration, so the callback runs on
// the service thread.
void dispatch(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
              const gchar* /*interface*/, const gchar* /*method*/, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer on_call) {
  (*static_cast<const BusService::OnCall*>(on_call))(parameters, invocation);
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

BusService::BusService(std::string address, std::string name, std::string path, std::string interface_xml,
                       OnCall on_call, std::function<void()> on_close)
    : address_(std::move(address)),
      name_(std::move(name)),
      path_(std::move(path)),
      interface_xml_(std::move(interface_xml)),
      on_call_(std::move(on_call)),
      on_close_(std::move(on_close)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<bool> started;
  auto ready = started.get_future();
  // serve() reports exactly once, whether the setup worked or not, so the wait below ends in both
  // cases.
  thread_ = std::thread([this, &started] { serve([&started](bool owned) { started.set_value(owned); }); });
  serving_ = ready.get();
  EXPECT_TRUE(serving_) << "the service " << name_ << " did not come up";
}

BusService::~BusService() {
  // A source on the service's context, not a quit from here: the loop may not have started running yet.
  GSource* quit = g_idle_source_new();
  // The context keeps its own reference once the source is attached, so the one held here can be
  // dropped. If the setup failed, the loop never runs and the source is simply released with the
  // context.
  g_source_set_callback(quit, quit_loop, loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  // The thread uses loop and context until it ends, so both are released only after the join.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusService::serve(const std::function<void(bool)>& ready) {
  // GDBus delivers an object's calls on the context that is the thread's default at registration,
  // so this must come before the object is registered.
  g_main_context_push_thread_default(context_);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml_.c_str(), nullptr);
  static const GDBusInterfaceVTable kVTable{dispatch, nullptr, nullptr, {}};
  const bool registered =
      connection != nullptr && node != nullptr &&
      g_dbus_connection_register_object(connection, path_.c_str(), node->interfaces[0], &kVTable,
                                        const_cast<OnCall*>(&on_call_), nullptr, nullptr) != 0;
  GVariant* owned = registered ? g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
                                                             "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                             "RequestName", g_variant_new("(su)", name_.c_str(), 4U),
                                                             nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                               : nullptr;
  ready(owned != nullptr);
  if (owned != nullptr) {
    g_variant_unref(owned);
    g_main_loop_run(loop_);
  }
  // Runs on the service thread with the connection still open, and also when the service did not
  // come up.
  if (on_close_) {
    on_close_();
  }
  if (node != nullptr) {
    g_dbus_node_info_unref(node);
  }
  if (connection != nullptr) {
    // Sends what is still queued, such as a last reply, before the connection is let go.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(context_);
}

}  // namespace vd::test
