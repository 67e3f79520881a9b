// Shorthands of the tests: the DOS file layer's calls on names given as strings, each name
// resolved first (ending the run where it cannot be). In the layer's namespace, so that a call
// on a DosFiles finds them from any test.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_files.h"
#include "support/dos_calls.h"

namespace zandrel::dos {

using platform::OpenMode;
using platform::Status;

inline ResolvedName Named(DosFiles& files, std::string_view path, std::string_view spelling = {}) {
  return files.ResolveOrFail(path, spelling);
}

inline std::unique_ptr<TextReader> OpenText(DosFiles& files, std::string_view path) {
  return files.OpenText(Named(files, path));
}
inline std::unique_ptr<TextReader> OpenRegularText(DosFiles& files, std::string_view path) {
  return files.OpenText(Named(files, path), OpenMode::kReadRegular);
}
inline std::unique_ptr<TextWriter> CreateText(DosFiles& files, std::string_view path,
                                              std::string_view spelling = {}) {
  return files.OpenTextWriter(Named(files, path, spelling), OpenMode::kCreate);
}
// A text file opened for appending, or nullptr with the failure in `error`.
inline std::unique_ptr<TextWriter> TryAppendText(DosFiles& files, std::string_view path,
                                                 std::string_view spelling, Status& error) {
  ResolvedName name;
  error = files.Resolve(path, name, spelling);
  std::unique_ptr<platform::FileHandle> file;
  if (error.ok()) error = files.Open(name, OpenMode::kAppend, file);
  if (error) return nullptr;
  return std::make_unique<TextWriter>(std::move(file), 0,
                                      files.At(name, platform::SourceLocation::Current()));
}
inline std::unique_ptr<RecordFile> OpenRecords(DosFiles& files, std::string_view path,
                                               std::size_t record_size) {
  return files.OpenRecords(Named(files, path), OpenMode::kReadWrite, record_size);
}
inline std::unique_ptr<RecordFile> CreateRecords(DosFiles& files, std::string_view path,
                                                 std::size_t record_size,
                                                 std::string_view spelling = {}) {
  return files.OpenRecords(Named(files, path, spelling), OpenMode::kCreate, record_size);
}
inline std::unique_ptr<RecordFile> OpenRegularRecords(DosFiles& files, std::string_view path,
                                                      std::size_t record_size) {
  return files.OpenRecords(Named(files, path), OpenMode::kReadRegular, record_size);
}
inline void ReplaceFile(DosFiles& files, std::string_view from, std::string_view to) {
  files.Replace(Named(files, from), Named(files, to));
}
inline bool LinkFile(DosFiles& files, std::string_view existing, std::string_view name,
                     std::string_view spelling = {}) {
  return files.Link(Named(files, existing), Named(files, name, spelling));
}
inline void RemoveQuietly(DosFiles& files, std::string_view path) {
  ResolvedName name;
  if (files.Resolve(path, name).ok()) files.RemoveQuietly(name);
}
inline void SyncFolderOf(DosFiles& files, std::string_view path) {
  files.SyncFolder(Named(files, path).folder());
}
// The native path a write of `path` writes; nullopt where it cannot be resolved or a link
// there is refused.
inline std::optional<std::string> WritingTarget(DosFiles& files, std::string_view path) {
  ResolvedName name;
  std::string native;
  if (files.Resolve(path, name) || files.WriteTarget(name, native)) return std::nullopt;
  return native;
}
inline Status CheckWrite(DosFiles& files, std::string_view path) {
  ResolvedName name;
  if (Status error = files.Resolve(path, name)) return error;
  return files.CheckWrite(name);
}
inline Status CheckWriteBeside(DosFiles& files, std::string_view path) {
  ResolvedName name;
  if (Status error = files.Resolve(path, name)) return error;
  return files.CheckWriteBeside(name);
}

}  // namespace zandrel::dos
