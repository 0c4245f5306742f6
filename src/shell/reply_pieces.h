#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vd::shell {

// The long replies of one window, kept for its page to fetch piece by piece: one message of tens of megabytes
// holds the page's thread for hundreds of milliseconds, pieces let it draw between them. Main thread only.
class ReplyPieces {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  // Replies kept at once; the oldest goes first, so a page that never fetches holds a bounded amount.
  static constexpr std::size_t kMaxKept = 8;

  // Whether `text` goes in pieces.
  [[nodiscard]] static bool long_reply(const std::string& text) { return text.size() > kPieceBytes; }

  // Keeps `text` (ASCII, so any cut is one between characters) and returns what the page gets in its place:
  // "~{key} {piece count}".
  std::string keep(std::string text);

  // The next piece of reply `key`; nothing once every piece was taken or the reply was dropped for newer ones.
  std::optional<std::string> next(std::uint64_t key);

 private:
  struct Kept {
    std::uint64_t key;
    std::string text;
    std::size_t taken;
  };
  std::deque<Kept> kept_;
  std::uint64_t last_key_ = 0;
};

}  // namespace vd::shell
