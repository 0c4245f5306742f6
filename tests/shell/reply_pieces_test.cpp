/*
 * Checks how a long reply is stored under a key and fetched piece by piece, and how old replies
 * give way to new ones.
 */
#include "shell/reply_pieces.h"

#include <string>

#include <gtest/gtest.h>

namespace vd::shell {
namespace {

constexpr std::size_t kPiece = ReplyPieces::kPieceBytes;

TEST(ReplyPieces, HandsOutALongTextInPiecesInOrderThenForgetsIt) {
  ReplyPieces pieces;
  std::string text(2 * kPiece + 10, 'a');
  // Marks the first byte of the second piece, so a wrong cut or order changes the joined text.
  text[kPiece] = 'b';
  text.back() = 'c';
  EXPECT_FALSE(ReplyPieces::long_reply(std::string(kPiece, 'x')));
  EXPECT_TRUE(ReplyPieces::long_reply(text));
  // The header names the key, 1, and the number of pieces: two full ones and 10 bytes make 3.
  EXPECT_EQ(pieces.keep(text), "~1 3");
  std::string joined;
  for (int i = 0; i < 3; ++i) {
    const auto piece = pieces.next(1);
    ASSERT_TRUE(piece.has_value()) << i;
    EXPECT_LE(piece->size(), kPiece);
    joined += *piece;
  }
  EXPECT_EQ(joined, text);
  EXPECT_FALSE(pieces.next(1).has_value()) << "every piece was taken";
  EXPECT_FALSE(pieces.next(7).has_value()) << "a key never given";
}

TEST(ReplyPieces, KeepsEachReplyApartAndOnlyTheNewestWhenThePageNeverFetches) {
  ReplyPieces pieces;
  // Two more replies than are kept, so keys 1 and 2 are dropped.
  for (std::size_t i = 1; i <= ReplyPieces::kMaxKept + 2; ++i) {
    EXPECT_EQ(pieces.keep(std::string(kPiece + 1, static_cast<char>('a' + i))), "~" + std::to_string(i) + " 2");
  }
  EXPECT_FALSE(pieces.next(1).has_value()) << "the oldest went first";
  EXPECT_FALSE(pieces.next(2).has_value());
  const auto newest = ReplyPieces::kMaxKept + 2;
  EXPECT_EQ(pieces.next(newest), std::string(kPiece, static_cast<char>('a' + newest)));
  // Key 3 was filled with 'a' + 3, which is 'd'. Fetching it in between must not disturb the
  // newest reply's position.
  EXPECT_EQ(pieces.next(3), std::string(kPiece, 'd'));
  EXPECT_EQ(pieces.next(newest), std::string(1, static_cast<char>('a' + newest)));
}

}  // namespace
}  // namespace vd::shell
