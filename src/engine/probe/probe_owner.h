#pragma once

namespace vd::engine::probe {

// Whom a yt-dlp probe is made for, which decides what may end it.
// - Page: the page's own analyses (Analyze, Batch Analyze, a playlist preview, a Browser Probe analysis). They
//   belong to the probe session's generation, so a newer analysis or the page's cancel ends them.
// - Download: a task's analysis and a playlist download's listing. Out of that reach: they still wait for one of
//   the two probe permits and their process is owned by the session, but only the caller's token (the task's
//   pause, cancel or delete) and the process's exit end them.
enum class ProbeOwner { Page, Download };

}  // namespace vd::engine::probe
