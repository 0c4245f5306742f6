/*
 * Builds zip archives for tests through libarchive, either as a file or, by way of a temporary
 * folder, as bytes in memory.
 */
#include "support/zip_file.h"

#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

#include "support/temp_dir.h"

namespace vd::test {

void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
  // The deleter frees the writer when one of the throws below is taken.
  const std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(writer.get());
  if (archive_write_open_filename(writer.get(), file.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + file.string());
  }
  for (const ZipEntry& e : entries) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    if (e.symlink.empty()) {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // The size goes into the header, so it has to be known before the header is written.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.symlink.c_str());
    }
    archive_entry_set_perm(entry.get(), e.mode);
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error("cannot add " + e.name);
    }
    archive_write_data(writer.get(), e.content.data(), e.content.size());
  }
  // Closing writes the zip's central directory; without it readers could not list the entries.
  archive_write_close(writer.get());
}

std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  // The folder is removed on return, after the bytes have been read into the result.
  const TempDir dir;
  write_zip(dir / "archive.zip", entries);
  return read_file(dir / "archive.zip");
}

}  // namespace vd::test
