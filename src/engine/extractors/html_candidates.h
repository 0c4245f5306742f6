#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/extractors/candidate_list.h"

namespace vd::engine::extractors {

// Cleans a raw match (script escapes undone, trimmed, trailing backslashes then double quotes then apostrophes
// removed, cut before a remaining backslash) and appends it unless it is empty or already listed.
void add_media_candidate(CandidateList& list, std::string_view raw);

// Hosts of video CDNs and hosted video platforms, whose URLs are the media itself.
[[nodiscard]] bool is_video_cdn_host(std::string_view host);

// Smaller ranks first: a video-CDN host, then the page's own host, then manifests, then MP4 files, then shorter.
struct CandidateKey {
  int not_video_cdn = 1;
  int not_page_host = 1;
  int not_manifest = 1;
  int not_mp4 = 1;
  std::size_t length = 0;

  auto operator<=>(const CandidateKey&) const = default;
};

[[nodiscard]] CandidateKey media_candidate_key(std::string_view candidate, std::string_view page_host);

// The lower-cased host of a URL; "" when it does not parse or has none.
[[nodiscard]] std::string candidate_host(std::string_view url);

// Every media URL the patterns find in the normalised page text, absolute ones first, relative ones resolved
// against `page_url`, in order of discovery.
[[nodiscard]] CandidateList find_html_candidates(std::string_view text, std::string_view page_url);

// Ranks two or more candidates by media_candidate_key against the page's host; equal keys keep their order.
void rank_html_candidates(CandidateList& list, std::string_view page_url);

}  // namespace vd::engine::extractors
