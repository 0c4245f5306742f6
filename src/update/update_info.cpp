#include "update/update_info.h"

namespace vd::update {

// Texts and a flag only: writing cannot fail.
std::string UpdateInfo::serialize() const { return *records::json::to_compact(*this); }

}  // namespace vd::update
