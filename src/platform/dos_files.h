// DOS file semantics over the platform: paths with either separator, names looked up
// without regard to letter case, drive letters mapped by DRIVE lines, wildcard searches,
// buffered text files with the DOS reading rules, and fixed-size record files.
//
// Every call that can fail takes the caller's source location: a failure that the caller
// does not handle ends the run through FailRun at that location.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::platform {

// One entry found by a directory search.
struct DirEntry {
  std::string name;  // as the file system spells it
  std::uint32_t size = 0;
  DosDate date;
  bool is_folder = false;
};

// A text file read by the DOS rules, with LF line ends as today's systems write them: a line
// ends at CR LF, at CR or at LF (an LF right after a CR belongs to that CR's line end); 0x1A
// ends the file wherever it stands; at most 255 characters of a line are kept and the rest of
// it is skipped; reading at the end gives an empty line.
class TextReader {
 public:
  static constexpr std::size_t kMaxLine = 255;

  TextReader(std::unique_ptr<FileHandle> file, SourceLocation where);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  std::string ReadLine();
  // True when nothing but a 0x1A follows.
  bool AtEnd();
  void Close();

 private:
  // The next byte without taking it; nullopt at the end of the file or at a 0x1A.
  std::optional<std::uint8_t> Peek();
  void Fill();

  std::unique_ptr<FileHandle> file_;
  SourceLocation where_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // one block
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_ = 0;  // file offset of buffer_[len_]
  bool ended_ = false;        // end of file or a 0x1A seen
};

// A text file written line by line; every line ends in CR LF. Buffered; Flush() hands what
// was written to the file.
class TextWriter {
 public:
  TextWriter(std::unique_ptr<FileHandle> file, std::uint64_t start, SourceLocation where);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void WriteText(std::string_view text);
  void WriteLine(std::string_view text = {});
  // Writes what is buffered and makes the file durable.
  void Sync();
  // Cuts the file at the first 0x1A among its last 128 bytes, where a DOS program appending to
  // it removes its end-of-file mark. Before anything is written; a failure is reported, not
  // ended on.
  ErrorNumber CutAtEndMark();
  void Flush();
  void Close();
  // Closes without reporting a failure; for the ends of the run, where a failure while
  // closing is ignored.
  void CloseQuietly() noexcept;

 private:
  std::unique_ptr<FileHandle> file_;
  SourceLocation where_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t offset_;  // file offset of buffer_[0]
};

// A file of fixed-size records. Reads and writes are buffered in large blocks; the record
// stays the unit of the interface. A read that meets a partial record, or none, fails with
// kRecordShort.
class RecordFile {
 public:
  RecordFile(std::unique_ptr<FileHandle> file, std::size_t record_size, SourceLocation where);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::size_t record_size() const { return record_size_; }
  // Whole records in the file.
  std::uint32_t RecordCount();
  // Reads record k and makes k + 1 the next sequential record.
  void Read(std::uint32_t k, std::span<std::uint8_t> record);
  // Reads the next sequential record (the first one after opening).
  void ReadNext(std::span<std::uint8_t> record);
  // True when a further whole or partial record follows the sequential position.
  bool HasMore();
  // True when the file ends in a partial record, after its whole ones.
  bool EndsInPartialRecord() const { return record_size_ != 0 && size_ % record_size_ != 0; }
  void Write(std::uint32_t k, std::span<const std::uint8_t> record);
  void Append(std::span<const std::uint8_t> record);
  // Writes what is buffered and makes the file durable.
  void Sync();
  void Close();
  void CloseQuietly() noexcept;

 private:
  void FlushWrites();
  void FlushWholeBlocks();

  std::unique_ptr<FileHandle> file_;
  std::size_t record_size_;
  SourceLocation where_;
  std::uint64_t size_ = 0;  // logical size, buffered writes included
  std::uint64_t next_ = 0;  // byte offset of the next sequential record
  std::vector<std::uint8_t> read_buffer_;
  std::uint64_t read_start_ = 0;  // file offset of read_buffer_[0]
  // The pending run of writes: write_length_ bytes for the file offset write_start_, in room
  // for a block and a record, taken at the first write.
  std::unique_ptr<std::uint8_t[]> write_buffer_;
  std::size_t write_length_ = 0;
  std::uint64_t write_start_ = 0;
};

class DosFiles {
 public:
  explicit DosFiles(Platform& platform);

  Platform& platform() { return platform_; }

  // Maps a drive letter (A-Z, either case) to a native folder; a later call replaces it.
  void SetDrive(char letter, std::string native_folder);

  // A directory search: the entries that the pattern's last component matches (DOS wildcards
  // '*' and '?', letter case ignored), folders with size 0, in ascending order of their
  // upper-cased names. Any failure of the search gives nothing.
  std::vector<DirEntry> FindFiles(std::string_view pattern);
  // The file `name` in `folder` (a DOS path ending in a separator, or empty for the current
  // folder), compared literally. A name that is a path or a pattern ('\', '/', ':', '*', '?',
  // "." or "..") is never found.
  std::optional<DirEntry> LookUpName(std::string_view folder, std::string_view name);

  // The path with every existing component in the spelling of the file system (separators
  // and missing components as given); nullopt when the path cannot be resolved.
  std::optional<std::string> RealSpelling(std::string_view path);
  // The native path of an existing file, where a write to it goes (after the links that
  // stand at it, by the rule below); nullopt when there is none.
  std::optional<std::string> NativePath(std::string_view path);

  std::unique_ptr<TextReader> OpenText(std::string_view path,
                                       SourceLocation where = SourceLocation::Current());
  // The files of the inbound folder, which other systems put there, are read only as regular
  // files (Platform::OpenRegular): nullptr when the name is a symbolic link, FIFO, socket or
  // device; any other failure ends the run. The received file is opened for reading and
  // writing, as records.
  std::unique_ptr<TextReader> OpenRegularText(std::string_view path,
                                              SourceLocation where = SourceLocation::Current());
  std::unique_ptr<RecordFile> OpenRegularRecords(std::string_view path, std::size_t record_size,
                                                 SourceLocation where = SourceLocation::Current());

  // Every name the program replaces or appends to (a directory file, its backup, TEMP.OUT,
  // the run log) is written where a symbolic link that stands there leads, and the link stays:
  // a link is followed when it belongs to the user the program runs as or to root, and
  // refused with kAccessDenied otherwise. Every open for writing and ReplaceFile's target
  // follow this rule. WritingTarget gives the path that is written for `path`: its real
  // spelling, or the native path of its link's target; nullopt when it cannot be resolved or
  // the link is refused. A file that replaces it is made beside that path.
  std::optional<std::string> WritingTarget(std::string_view path);
  // Whether two existing names lead to one file, their symbolic links followed.
  bool SameFile(std::string_view a, std::string_view b);
  // A new or emptied text file. `spelling` is the same path in the user's letter case: a
  // file that does not exist yet in any case is created with its last component.
  std::unique_ptr<TextWriter> CreateText(std::string_view path, std::string_view spelling = {},
                                         SourceLocation where = SourceLocation::Current());
  // Opens a text file for appending (OpenMode::kAppend), creating it as CreateText would when
  // there is none; it is never emptied. Returns nullptr with `error` set when the file cannot
  // be opened so.
  std::unique_ptr<TextWriter> TryAppendText(std::string_view path, std::string_view spelling,
                                            ErrorNumber& error,
                                            SourceLocation where = SourceLocation::Current());
  // CreateText that reports its failure instead of ending the run.
  std::unique_ptr<TextWriter> TryCreateText(std::string_view path, std::string_view spelling,
                                            ErrorNumber& error,
                                            SourceLocation where = SourceLocation::Current());

  // An existing file opened for reading only, for tools that report failures themselves.
  ErrorNumber TryOpenForReading(std::string_view path, std::unique_ptr<FileHandle>& out);

  // An existing file of fixed-size records, opened for reading and writing.
  std::unique_ptr<RecordFile> OpenRecords(std::string_view path, std::size_t record_size,
                                          SourceLocation where = SourceLocation::Current());
  // A new or emptied file of fixed-size records.
  std::unique_ptr<RecordFile> CreateRecords(std::string_view path, std::size_t record_size,
                                            std::string_view spelling = {},
                                            SourceLocation where = SourceLocation::Current());

  // A new file of fixed-size records or text at a temporary name (OpenMode::kCreateNew): a
  // file left at that name (by a killed run) is removed first.
  std::unique_ptr<RecordFile> CreateNewRecords(std::string_view path, std::size_t record_size,
                                               SourceLocation where = SourceLocation::Current());
  std::unique_ptr<TextWriter> CreateNewText(std::string_view path,
                                            SourceLocation where = SourceLocation::Current());

  // Puts the file `from` in the place of `to` in one step.
  void ReplaceFile(std::string_view from, std::string_view to,
                   SourceLocation where = SourceLocation::Current());
  // Removes a file; a failure is ignored (cleaning up after a failed step).
  void RemoveQuietly(std::string_view path) noexcept;
  // Gives the existing file `existing` the new name `name` (a hard link; `spelling` as for
  // CreateText). False where the file system cannot link: the caller copies instead.
  bool LinkFile(std::string_view existing, std::string_view name, std::string_view spelling = {},
                SourceLocation where = SourceLocation::Current());
  // Makes the names in the folder that holds `path` durable, after a rename into it.
  void SyncFolderOf(std::string_view path, SourceLocation where = SourceLocation::Current());
  // Whether the names `a` and `b` stand in one folder (links at them not followed).
  bool InOneFolder(std::string_view a, std::string_view b);

  // Platform::Lock on the file at `path` (kItself: it must exist) or on the folder that holds
  // it (kHoldingFolder). That folder is listed again once its lock is held, as another run may
  // have changed it until then; a failure of that listing is the lock's.
  ErrorNumber Lock(std::string_view path, LockScope scope, std::chrono::milliseconds wait,
                   std::unique_ptr<HeldLock>& out);

 private:
  struct Resolved;
  FolderListing* Listing(const std::string& native_folder, ErrorNumber& error);
  void Forget(const std::string& native_folder);
  ErrorNumber Resolve(std::string_view path, bool for_create, std::string_view spelling,
                      std::string& native);
  // Resolves a name that is written, following its links; `changed_folders` are the folders
  // whose listings the write changes.
  ErrorNumber ResolveForWriting(std::string_view path, bool for_create, std::string_view spelling,
                                std::string& native, std::vector<std::string>& changed_folders);
  // Follows the links that stand at `native`, by the rule above.
  ErrorNumber FollowLinks(bool for_create, std::string& native);
  ErrorNumber OpenNative(std::string_view path, OpenMode mode, std::string_view spelling,
                         std::unique_ptr<FileHandle>& out);
  ErrorNumber OpenRegularNative(std::string_view path, OpenMode mode,
                                std::unique_ptr<FileHandle>& out);
  std::unique_ptr<FileHandle> OpenNew(std::string_view path, SourceLocation where);

  Platform& platform_;
  std::array<std::optional<std::string>, 26> drives_;
  // One listing per folder per run; forgotten when this program changes the folder.
  std::map<std::string, FolderListing> listings_;
  // Folders of existing files that were opened for writing and then written: their listings
  // are forgotten before the next look-up. Shared with the open files, which may outlive
  // this object.
  std::shared_ptr<std::vector<std::string>> written_folders_;
};

// A file built under a temporary name and then put in the place of the file it replaces in one
// step; the temporary file is removed again when this ends unless it was put in place.
class ReplacementFile {
 public:
  ReplacementFile(DosFiles& files, std::string temporary_path)
      : files_(files), path_(std::move(temporary_path)) {}
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& path() const { return path_; }
  // DosFiles::CreateNewRecords / CreateNewText at the temporary name.
  std::unique_ptr<RecordFile> CreateRecords(std::size_t record_size,
                                            SourceLocation where = SourceLocation::Current());
  std::unique_ptr<TextWriter> CreateText(SourceLocation where = SourceLocation::Current());
  // The existing file `existing` given the temporary name as its second one (DosFiles::LinkFile),
  // a file left at that name by a killed run removed first. False where the file system cannot
  // link: nothing was made.
  bool LinkTo(std::string_view existing, SourceLocation where = SourceLocation::Current());
  // The file, written and closed, takes the place of `target`.
  void PutInPlaceOf(std::string_view target, SourceLocation where = SourceLocation::Current());

 private:
  DosFiles& files_;
  std::string path_;
  bool armed_ = false;  // created and not yet in place
};

}  // namespace zandrel::platform
