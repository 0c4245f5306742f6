#include "engine/downloader/http_downloader.h"

#include <exception>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/downloader/http_chunk_worker.h"
#include "engine/downloader/http_chunks.h"
#include "engine/downloader/http_partial_files.h"
#include "engine/downloader/http_probe.h"
#include "engine/downloader/http_single_stream.h"

namespace vd::engine::downloader {

namespace {

using log::targets::kHttpDownloader;

std::filesystem::path output_path(const DirectDownloadRequest& request) {
  const auto& ext = request.stream.ext;
  return request.output_dir / fmt::format("{}.{}", request.base_name, ext ? *ext : std::string("mp4"));
}

// Whether the partial files described by `noted` hold the resource at `url` as the server now has it: the same
// URL of an unchanged version, or another URL (a re-signed link) whose server names the noted version by its
// validator. Each range request then sends that validator as If-Range, so the server confirms it once more.
bool same_resource(const std::optional<HttpSource>& noted, const std::string& url,
                   const std::string& probed_validator) {
  if (!noted) {
    return false;
  }
  if (noted->url == url) {
    return probed_validator.empty() || probed_validator == noted->validator;
  }
  return !noted->validator.empty() && probed_validator == noted->validator;
}

// Ties the partial files beside `out` to this URL and version: files left by another resource, by another
// version of this one, or of unknown origin are discarded with their size note. Returns the validator of the
// bytes that will be on disk.
app::Result<std::string> claim_partial_files(const std::filesystem::path& out, const std::string& url,
                                             const std::string& probed_validator) {
  const auto noted = read_source_note(out);
  const bool same = same_resource(noted, url, probed_validator);
  if (same && noted->url != url) {
    log::info(kHttpDownloader, "Continuing partial files under a new URL of the same version: {}", out.string());
  }
  if (!same) {
    if (partial_files_exist(out)) {
      log::info(kHttpDownloader, "Discarding partial files of another download: {}", out.string());
    }
    discard_partial_files(out);
    discard_notes(out);
  }
  const auto validator = probed_validator.empty() && same ? noted->validator : probed_validator;
  if (auto written = write_source_note(out, {url, validator}); !written) {
    return app::fail(written.error());
  }
  return validator;
}

// Squares the probed size with the one noted by an earlier run. A probe without a size takes the noted one and
// resumes by ranges only where that run left part files; a probed size that differs from the note means the
// partial files belong to another body, so they go before the new size is noted.
app::Status reconcile_size(const std::filesystem::path& out, HttpResourceInfo& info) {
  const auto noted = read_size_note(out);
  if (info.size == 0) {
    if (noted) {
      info.size = *noted;
      info.ranges = false;
      for (int index = 0; index < kHttpChunkCount && !info.ranges; ++index) {
        std::error_code ignored;
        info.ranges = std::filesystem::exists(part_file_path(out, index), ignored);
      }
    }
    return {};
  }
  if (noted && *noted != info.size) {
    discard_partial_files(out);
  }
  return write_size_note(out, info.size);
}

app::Result<std::filesystem::path> join_and_finalize(const HttpChunkPlan& plan, const std::filesystem::path& out,
                                                     std::string_view content_type,
                                                     const std::optional<platform::CancelToken>& cancel) {
  if (auto cancelled = check_cancelled(cancel); !cancelled) {
    return app::fail(cancelled.error());
  }
  const auto temporary = partial_file_path(out);
  if (auto joined = join_http_chunks(plan, temporary); !joined) {
    return app::fail(joined.error());
  }
  return finalize_http_download(temporary, out, content_type);
}

// Runs one worker per incomplete chunk and joins them all. The first worker that fails stops the others, so
// the failure reported is the first real one in index order, never a sibling's "stopped".
std::optional<ChunkOutcome> run_chunk_workers(ChunkDownload& download, const HttpChunkPlan& plan) {
  std::vector<ChunkOutcome> outcomes(plan.size());
  std::vector<std::jthread> workers;
  auto run = [&download, &outcomes](const HttpChunk& chunk) {
    auto& outcome = outcomes[static_cast<std::size_t>(chunk.index)];
    try {
      outcome = download_http_chunk(download, chunk);
    } catch (const std::exception& error) {
      outcome = {app::AppError::other(fmt::format("Chunk worker failed: {}", error.what())), false};
    }
    if (outcome.error) {
      download.stop.cancel();
    }
  };
  try {
    for (const auto& chunk : plan) {
      if (!chunk.complete()) {
        workers.emplace_back(run, std::cref(chunk));
      }
    }
  } catch (const std::exception& error) {
    download.stop.cancel();
    workers.clear();
    return ChunkOutcome{app::AppError::other(fmt::format("Chunk worker failed: {}", error.what()))};
  }
  workers.clear();  // joins every worker
  for (auto& outcome : outcomes) {
    if (outcome.error) {
      return std::move(outcome);
    }
  }
  return std::nullopt;
}

app::Result<std::filesystem::path> download_chunked(const net::HttpClient& client,
                                                    const DirectDownloadRequest& request,
                                                    const std::filesystem::path& out, const HttpResourceInfo& info,
                                                    const std::string& validator,
                                                    const platform::CancelToken& token) {
  const std::uint64_t size = info.size;
  if (auto cancelled = check_cancelled(request.cancel); !cancelled) {
    return app::fail(cancelled.error());
  }
  auto plan = plan_http_chunks(out, size);
  const auto resumed = measure_existing_parts(plan, partial_file_path(out));
  if (!resumed) {
    return app::fail(resumed.error());
  }
  if (*resumed > 0) {
    log::info(kHttpDownloader, "Resuming native chunked download at {}/{} bytes", *resumed, size);
  }
  ChunkDownload download{client, request, size, validator, std::chrono::steady_clock::now(), token.child()};
  download.done = *resumed;
  if (auto failed = run_chunk_workers(download, plan)) {
    // One plain stream is one version whatever the server's backends call it. Bytes an earlier call left are
    // not given up for it: they are of the version the note names, and the next call may yet continue them.
    if (failed->other_version && *resumed == 0) {
      log::warn(kHttpDownloader, "{}; downloading it as one stream instead", failed->error->display());
      discard_partial_files(out);
      discard_notes(out);
      return download_single_stream({client, request, out, 0, "", info.content_type, token});
    }
    return app::fail(std::move(*failed->error));
  }
  return join_and_finalize(plan, out, info.content_type, request.cancel);
}

app::Result<std::filesystem::path> download_to(const net::HttpClient& client, const DirectDownloadRequest& request,
                                               const HttpTransferLimits& limits, const std::filesystem::path& out) {
  const auto token = request.cancel ? request.cancel->child() : platform::CancelToken();
  auto info = probe_http_resource(client, request, token, limits);
  const auto validator = claim_partial_files(out, request.stream.url, info.validator);
  if (!validator) {
    return app::fail(validator.error());
  }
  if (auto sized = reconcile_size(out, info); !sized) {
    return app::fail(sized.error());
  }
  if (info.ranges && info.size >= kChunkedDownloadThreshold) {
    return download_chunked(client, request, out, info, *validator, token);
  }
  return download_single_stream({client, request, out, info.size, *validator, info.content_type, token});
}

}  // namespace

app::Result<std::filesystem::path> download_http(const DirectDownloadRequest& request) {
  return download_http(request, HttpTransferLimits{});
}

app::Result<std::filesystem::path> download_http(const DirectDownloadRequest& request,
                                                 const HttpTransferLimits& limits) {
  if (auto cancelled = check_cancelled(request.cancel); !cancelled) {
    return app::fail(cancelled.error());
  }
  const auto client = build_download_client(request.proxy, limits);
  if (!client) {
    return app::fail(client.error());
  }
  const auto out = output_path(request);
  auto downloaded = download_to(*client, request, limits, out);
  if (!downloaded && !partial_files_exist(out)) {
    discard_notes(out);  // the notes describe partial files; without them they only mislead the next call
  }
  return downloaded;
}

}  // namespace vd::engine::downloader
