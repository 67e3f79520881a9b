// The replacement file: made at its temporary name, removed again unless put in place.
#include "dos/replacement_file.h"

namespace zandrel::dos {

// Builds a file at a temporary name and removes it on destruction unless it was put in place.
// CreateRecords, CreateText and LinkTo first clear that name, then arm the removal; PutInPlaceOf
// disarms it.
ReplacementFile::~ReplacementFile() {
  if (armed_) files_.RemoveQuietly(name_);
}

std::unique_ptr<RecordFile> ReplacementFile::CreateRecords(std::size_t record_size,
                                                           SourceLocation where) {
  files_.ClearTemporaryName(name_);
  // Armed before the open, so a file left by an open that throws is still removed.
  armed_ = true;
  return files_.OpenRecords(name_, OpenMode::kCreateNew, record_size, where);
}

std::unique_ptr<TextWriter> ReplacementFile::CreateText(SourceLocation where) {
  files_.ClearTemporaryName(name_);
  armed_ = true;
  return files_.OpenTextWriter(name_, OpenMode::kCreateNew, where);
}

bool ReplacementFile::LinkTo(const ResolvedName& existing, SourceLocation where) {
  files_.ClearTemporaryName(name_);
  armed_ = files_.Link(existing, name_, where);
  return armed_;
}

void ReplacementFile::PutInPlaceOf(const ResolvedName& target, SourceLocation where) {
  files_.Replace(name_, target, where);
  // Reached only when Replace returns; if it throws, the destructor still removes the temporary
  // file.
  armed_ = false;
}

}  // namespace zandrel::dos
