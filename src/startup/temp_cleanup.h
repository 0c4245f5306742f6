#pragma once

namespace vd::startup {

// At exit: deletes the ffmpeg download leftovers in the system temporary folder (TEMP, else TMP: files
// "ffmpeg-release*.zip" and folders "ffmpeg-extract*", not recursively, names compared case-sensitively) and the
// tools' download area 3rd/_download beside the executable. Every failure is ignored; never fails.
void cleanup_temp_files();

}  // namespace vd::startup
