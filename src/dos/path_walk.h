// The walk from a DOS path to the native one: drive letters mapped by DRIVE lines, each
// component found without regard to letter case in the folder listings, "." and ".." taken
// lexically. Walks of the folders of paths are kept, as the files of one folder are looked up
// one after the other.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"
#include "dos/folder_cache.h"
#include "dos/resolved_name.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

class PathWalker {
 public:
  PathWalker(Platform& platform, FolderCache& folders);

  // Maps a drive letter (A-Z, either case) to a native folder; a later call replaces it.
  void SetDrive(char letter, std::string native_folder);

  // Resolves `path` to the name of an existing file or folder, or of a file to be made in an
  // existing folder (`out.exists` false, `for_create`). A new file takes the last component of
  // `spelling` when that is the same path in the user's letter case. kFileNotFound for a missing
  // file (not `for_create`), kPathNotFound for a missing folder on the way, kInvalidDrive,
  // kAccessDenied for a path that names a folder by "." or "..", else the failure of listing a
  // folder. On a failure `out.native` holds the path as far as the system has it, or as written
  // when not even its base was found: what a failure names.
  Status Resolve(std::string_view path, bool for_create, std::string_view spelling,
                 ResolvedName& out);
  // The listing of the folder that holds the last component of `path` (which has one); nullptr
  // with the reason in `error`. `native_folder` is that folder.
  FolderListing* ListingOfFolder(const DosPath& path, Status& error, std::string* native_folder);

  // The path with every existing component in the spelling of the file system (separators
  // and missing components as given); nullopt when the path cannot be resolved.
  std::optional<std::string> RealSpelling(std::string_view path);
  // `native` as a script would name it for the DOS path `path`: relative to the current folder
  // when `path` is.
  std::string SystemPath(std::string_view path, const std::string& native);

  const std::string& CurrentFolder();

 private:
  // Where a walk along a path stands: `parts` are the native components from the root; the
  // first `real` of them exist and are spelled as the file system spells them.
  struct FolderWalk {
    std::vector<std::string> parts;
    std::size_t real = 0;
    std::size_t floor = 0;     // ".." never goes below this: a drive's folder
    bool tip_is_file = false;  // the last real part is a file, so nothing lies below it
    Status error;              // a listing failed for a reason other than a missing folder
    Status start_error;        // the base could not be found (a drive)
  };
  struct Walk;

  // Starts `walk` at the path's base and takes its first `count` components; a walk made
  // before for the same folders is taken over. Gives the base's failure.
  Status WalkFolders(const DosPath& path, std::size_t count, Walk& walk);

  Platform& platform_;
  FolderCache& folders_;
  std::array<std::optional<std::string>, 26> drives_;
  std::string current_folder_;  // asked once: the program never changes its folder
  // The walks of the folders of paths, by the folders as written; good while the cache's
  // version is the one they were made at.
  std::map<std::string, FolderWalk> walks_;
  std::uint64_t walks_version_ = 0;
};

}  // namespace zandrel::dos
