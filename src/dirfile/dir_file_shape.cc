// Reading a directory file's shape: its size and its header record.
#include "dirfile/dir_file_shape.h"

#include <cstddef>

namespace zandrel {

// Takes the size first, since it decides whether there is a header to read, and builds the result
// in a local copy: after a failed call the caller's shape is unchanged. The record-file overload
// reads record 0 without that test.
platform::Status ReadDirFileShape(platform::FileHandle& file, DirFileShape& shape) {
  std::uint64_t size = 0;
  if (const platform::Status error = file.GetSize(size)) return error;
  DirFileShape found(size);
  if (found.records > 0) {
    std::size_t got = 0;
    if (const platform::Status error = file.ReadAt(0, found.header.emplace(), got)) {
      return error;
    }
    if (got < kDirRecordSize) return platform::kRecordShort;
  }
  shape = found;
  return platform::kOk;
}

DirFileShape ReadDirFileShape(dos::RecordFile& file) {
  DirFileShape shape(file.ByteSize());
  file.Read(0, shape.header.emplace());
  return shape;
}

}  // namespace zandrel
