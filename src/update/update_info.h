#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "records/json/json.h"

namespace vd::update {

// The answer of the update check, for the about dialog.
struct UpdateInfo {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::string download_url;
  std::string installer_name;
  std::optional<std::string> portable_download_url;
  std::optional<std::string> portable_name;

  bool operator==(const UpdateInfo&) const = default;

  // The compact JSON form; an absent optional field is left out with its key.
  [[nodiscard]] std::string serialize() const;
};

}  // namespace vd::update

template <>
struct vd::records::json::Record<vd::update::UpdateInfo> {
  using T = vd::update::UpdateInfo;
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto fields = std::tuple{
      required("currentVersion", &T::current_version),
      required("latestVersion", &T::latest_version),
      required("updateAvailable", &T::update_available),
      required("downloadUrl", &T::download_url),
      required("installerName", &T::installer_name),
      omittable("portableDownloadUrl", &T::portable_download_url),
      omittable("portableName", &T::portable_name),
  };
};
