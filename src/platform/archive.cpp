/*
 * Unpacks an archive into a folder by pairing two libarchive handles, one that reads the archive
 * and one that writes to disk. For each header, place_entry vets the names and rewrites them to
 * paths below the destination; then the header is written, the data blocks are copied and the
 * entry is finished. The first hard failure ends the run with a text, and entries already
 * extracted stay on disk.
 */
#include "platform/archive.h"

#include <memory>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

namespace vd::platform {
namespace {

using Status = std::expected<void, std::string>;

struct ReaderFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriterFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

// The libarchive flag that refuses absolute paths is left out because place_entry makes each name
// absolute before it is written, so that flag would refuse them all. UNLINK removes an existing
// file before its replacement is created.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_UNLINK;
constexpr size_t kBlockSize = 64 * 1024;

// A relative name that stays below the folder it is joined to.
bool stays_inside(const std::filesystem::path& name) {
  // Joining with operator/ drops the left side when the right side is absolute, so "/etc/x" would
  // replace the destination instead of extending it.
  if (name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory()) {
    return false;
  }
  for (const auto& part : name) {
    // The comparison is by component, so "a..b" passes while "a/../b" is refused even though it
    // would resolve inside.
    if (part == "..") {
      return false;
    }
  }
  return true;
}

std::unexpected<std::string> archive_error(archive* handle, std::string_view what) {
  const char* text = archive_error_string(handle);
  return std::unexpected(fmt::format("{}: {}", what, text != nullptr ? text : "unknown archive error"));
}

Status place_entry(archive_entry* entry, const std::filesystem::path& destination) {
  const char* raw_name = archive_entry_pathname(entry);
  const std::filesystem::path name(raw_name != nullptr ? raw_name : "");
  if (!stays_inside(name)) {
    return std::unexpected(fmt::format("Archive entry escapes the destination: {}", name.string()));
  }
  if (const char* target = archive_entry_symlink(entry); target != nullptr) {
    if (!stays_inside(target)) {
      return std::unexpected(fmt::format("Archive link points outside the destination: {}", name.string()));
    }
  }
  if (const char* target = archive_entry_hardlink(entry); target != nullptr) {
    if (!stays_inside(target)) {
      return std::unexpected(fmt::format("Archive link points outside the destination: {}", name.string()));
    }
    // A hard link names another entry of the archive, so its target needs the same prefix; left
    // relative, it would be looked up from the working directory. A symlink's text stays as the
    // archive has it.
    archive_entry_set_hardlink(entry, (destination / target).c_str());
  }
  archive_entry_set_pathname(entry, (destination / name).c_str());
  return {};
}

Status copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) {
      return {};
    }
    // libarchive's failure codes are negative and fall with severity, so warnings pass and only
    // ARCHIVE_FAILED and ARCHIVE_FATAL stop the copy.
    if (status < ARCHIVE_WARN) {
      return archive_error(reader, "Cannot read archive");
    }
    // The offset is passed on from the reader because the blocks of a sparse file need not be
    // adjacent.
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return archive_error(writer, "Cannot write extracted file");
    }
  }
}

}  // namespace

std::expected<void, std::string> extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& destination) {
  const Reader reader(archive_read_new());
  const Writer writer(archive_write_disk_new());
  if (!reader || !writer) {
    return std::unexpected(std::string("Cannot set up archive extraction"));
  }
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  archive_write_disk_set_standard_lookup(writer.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), kBlockSize) != ARCHIVE_OK) {
    return archive_error(reader.get(), "Cannot open archive");
  }
  const std::filesystem::path root = std::filesystem::absolute(destination);
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      return archive_error(reader.get(), "Cannot read archive");
    }
    if (auto placed = place_entry(entry, root); !placed) {
      return placed;
    }
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return archive_error(writer.get(), "Cannot extract archive entry");
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) {
        return copied;
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return archive_error(writer.get(), "Cannot finish extracted file");
    }
  }
  // Closing explicitly brings out errors that the deleter would discard; libarchive also applies
  // postponed folder permissions and times here.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return archive_error(writer.get(), "Cannot finish extraction");
  }
  return {};
}

}  // namespace vd::platform
