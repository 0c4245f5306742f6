#include "platform/secrets.h"

#include <libsecret/secret.h>

#include <memory>

namespace vd::platform {

namespace {

// Long enough for the user to unlock the keyring by hand, short enough that a keyring that never answers cannot
// hold its caller for good.
constexpr auto kLongestKeyringWait = std::chrono::seconds(60);
constexpr guint kWakeMilliseconds = 50;

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.rizuvidodizedivededir.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

struct SecretFree {
  void operator()(gchar* value) const { secret_password_free(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SourceFree {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

struct Lookup {
  bool done = false;
  std::unique_ptr<gchar, SecretFree> value;
};

void on_looked_up(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  GError* raw_error = nullptr;
  lookup->value.reset(secret_password_lookup_finish(result, &raw_error));
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) {
    lookup->value.reset();
  }
  lookup->done = true;
}

gboolean keep_waking(gpointer /*data*/) { return G_SOURCE_CONTINUE; }

}  // namespace

std::optional<std::string> lookup_secret(std::string_view name, const CancelToken& cancel) {
  const std::string key(name);
  const auto bounded = cancel.with_deadline(CancelToken::Clock::now() + kLongestKeyringWait);
  // The lookup runs on a context of its own, so this thread can give up on a keyring that does not answer.
  const std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  const std::unique_ptr<GSource, SourceFree> waker(g_timeout_source_new(kWakeMilliseconds));
  g_source_set_callback(waker.get(), keep_waking, nullptr, nullptr);
  g_source_attach(waker.get(), context.get());
  const std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
  Lookup lookup;
  secret_password_lookup(schema(), cancellable.get(), on_looked_up, &lookup, "application", "RizuviDodizEdivededir",
                         "name", key.c_str(), nullptr);
  while (!lookup.done) {
    if (bounded.is_cancelled() && !g_cancellable_is_cancelled(cancellable.get())) {
      g_cancellable_cancel(cancellable.get());
    }
    g_main_context_iteration(context.get(), TRUE);
  }
  // GIO may still have completions queued on the context; dropping them undispatched leaks what they carry.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
  if (!lookup.value) {
    return std::nullopt;
  }
  return std::string(lookup.value.get());
}

}  // namespace vd::platform
