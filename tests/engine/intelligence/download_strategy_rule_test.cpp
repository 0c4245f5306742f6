/*
 * Runs page_extractor_strategy over lists of stream protocols, with yt-dlp present or not, and
 * checks which downloader is picked.
 */
#include "engine/intelligence/download_strategy_rule.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace vd::engine::intelligence {
namespace {

using records::DownloadStrategy;
using P = StreamProtocol;

TEST(PageExtractorStrategy, Table) {
  struct Case {
    std::vector<StreamProtocol> protocols;
    bool ytdlp_available;
    DownloadStrategy expected;
  };
  // With yt-dlp present, a DASH stream is enough to choose it even beside a progressive one, and
  // so is a lone HLS stream. Without it those lists fall back to Native, and only a list made up
  // of DASH alone still asks for yt-dlp.
  const std::vector<Case> cases = {
      {{P::Progressive}, true, DownloadStrategy::Native},
      {{P::Hls}, true, DownloadStrategy::YtDlp},
      {{P::Hls}, false, DownloadStrategy::Native},
      {{P::Progressive, P::Dash}, true, DownloadStrategy::YtDlp},
      {{P::Progressive, P::Dash}, false, DownloadStrategy::Native},
      {{P::Dash}, false, DownloadStrategy::YtDlp},
      {{P::Dash, P::Dash}, false, DownloadStrategy::YtDlp},
      {{P::WebM, P::MpegTs}, true, DownloadStrategy::Native},
      {{}, true, DownloadStrategy::Native},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<MediaStream> streams;
    for (const StreamProtocol protocol : cases[i].protocols) {
      streams.push_back(MediaStream{.protocol = protocol});
    }
    EXPECT_EQ(page_extractor_strategy(streams, cases[i].ytdlp_available), cases[i].expected) << "case " << i;
  }
}

}  // namespace
}  // namespace vd::engine::intelligence
