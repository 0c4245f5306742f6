#include "platform/secrets.h"

#include <libsecret/secret.h>

#include <memory>

namespace vd::platform {

namespace {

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

}  // namespace

std::optional<std::string> lookup_secret(std::string_view name) {
  const std::string key(name);
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, SecretFree> value(secret_password_lookup_sync(
      schema(), nullptr, &raw_error, "application", "RizuviDodizEdivededir", "name", key.c_str(), nullptr));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error || !value) return std::nullopt;
  return std::string(value.get());
}

}  // namespace vd::platform
