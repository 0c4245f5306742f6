/*
 * Stores long replies under rising keys and hands each out front to back, forgetting it with its
 * last piece.
 */
#include "shell/reply_pieces.h"

#include <algorithm>

#include <fmt/format.h>

namespace vd::shell {

std::string ReplyPieces::keep(std::string text) {
  // Rounds up so the tail counts as a piece: 2.5 MiB gives 3, exactly 2 MiB gives 2.
  const std::size_t count = (text.size() + kPieceBytes - 1) / kPieceBytes;
  kept_.push_back(Kept{++last_key_, std::move(text), 0});
  if (kept_.size() > kMaxKept) {
    kept_.pop_front();
  }
  return fmt::format("~{} {}", last_key_, count);
}

std::optional<std::string> ReplyPieces::next(std::uint64_t key) {
  const auto found = std::find_if(kept_.begin(), kept_.end(), [key](const Kept& kept) { return kept.key == key; });
  if (found == kept_.end()) {
    return std::nullopt;
  }
  std::string piece = found->text.substr(found->taken, kPieceBytes);
  found->taken += piece.size();
  if (found->taken >= found->text.size()) {
    kept_.erase(found);
  }
  return piece;
}

}  // namespace vd::shell
