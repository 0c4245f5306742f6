/*
 * Returns an origin whose initializer list is supplied by the included text.
 */
#include "update/update_origin.h"

namespace vd::update {

UpdateOrigin built_in_update_origin() {
  return {
#include "update/built_in_origin.inc"
  };
}

}  // namespace vd::update
