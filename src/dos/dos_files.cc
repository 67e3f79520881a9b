// DOS file semantics above the platform: path resolution without regard to letter case, drive
// letters, searches, opening and replacing files.
#include "dos/dos_files.h"

#include <algorithm>
#include <utility>

#include "dos/dos_path.h"

namespace zandrel::dos {

using platform::LinkInfo;
using platform::NativeEntry;

namespace {

// Turns DOS paths into native ones and passes the work on to the platform. A call usually goes
// through Resolve, which walks the path against cached folder listings, then through FollowLinks
// when the name is to be written, then to the platform; NoteOutcome afterwards brings the caches
// in line with what changed. listings_ and walks_ are those caches, and written_names_ carries
// names from open handles back to them. last_path_ must be set before a platform call, because
// Fail and At report it. Methods either return an error number or end in Fail.
constexpr int kMaxLinks = 8;  // links followed one after the other to a name that is written

// Each part brings its own slash: {"srv", "bbs"} with count 2 gives "/srv/bbs", and count 0 gives
// the root "/". The count must not exceed the number of parts.
std::string JoinNative(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

bool IsDots(std::string_view component) { return component == "." || component == ".."; }

DirEntry ToDirEntry(const NativeEntry& entry) {
  return DirEntry{entry.name, entry.is_folder ? 0u : entry.size, entry.date, entry.is_folder};
}

// An existing file opened for writing changes what its folder's listing says (its size and
// date) only once something is written to it: a directory file opened for reading and writing
// and only read must not make its entry be read again.
class WriteNotingFile : public FileHandle {
 public:
  // The names are native paths already resolved by OpenNative, so a later write needs no lookup of
  // its own.
  WriteNotingFile(std::unique_ptr<FileHandle> file,
                  std::shared_ptr<std::vector<std::string>> written, std::vector<std::string> names)
      : file_(std::move(file)), written_(std::move(written)), names_(std::move(names)) {}

  ErrorNumber ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    return file_->ReadAt(offset, out, got);
  }
  ErrorNumber WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                      std::size_t& written) override {
    // Noted before the write and whatever its result, since a write that fails may still have
    // changed the file.
    NoteWrite();
    return file_->WriteAt(offset, in, written);
  }
  ErrorNumber GetSize(std::uint64_t& size) override { return file_->GetSize(size); }
  ErrorNumber Truncate(std::uint64_t size) override {
    NoteWrite();
    return file_->Truncate(size);
  }
  ErrorNumber Sync() override { return file_->Sync(); }
  ErrorNumber Close() override { return file_->Close(); }

 private:
  void NoteWrite() {
    if (noted_) return;
    noted_ = true;
    written_->insert(written_->end(), names_.begin(), names_.end());
  }

  std::unique_ptr<FileHandle> file_;
  // Shared with DosFiles, whose Listing passes the names to Note and empties the vector before it
  // answers from its cache.
  std::shared_ptr<std::vector<std::string>> written_;
  std::vector<std::string> names_;  // native paths: the name written and the link's, if any
  bool noted_ = false;
};

// Names that are replaced or appended to are written at the target of a symbolic link that
// stands there; read ones are simply opened (the system follows their links).
bool WritesThroughLinks(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return false;
    case OpenMode::kReadWrite:
    case OpenMode::kCreate:
    case OpenMode::kAppend:
      return true;
    case OpenMode::kCreateNew:  // a temporary name: never through a link
      return false;
  }
  // Reached only by a value that is none of the enumerators; it is treated as a writing mode, so
  // its links get the checks of FollowLinks.
  return true;
}

}  // namespace

// A walk along a path, component by component, from its base (the drive's folder, the root or
// the current folder). `parts` are the native components from the root; the first `real` of
// them exist and are spelled as the file system spells them. "." and ".." are taken lexically.
struct DosFiles::Resolved : FolderWalk {
  // The walk's state sits in the FolderWalk base, so WalkFolders can store and restore it without
  // this reference.
  explicit Resolved(DosFiles& files_in) : files(files_in) {}

  // Sets the base that Step builds on. The drive letter must be an upper-case A to Z, as it is
  // used as an index. A missing mapped folder is no error here: it leaves `real` behind `parts`,
  // which Walk finds later through AllReal.
  ErrorNumber Start(const DosPath& path) {
    if (path.drive) {
      const std::optional<std::string>& mapped = files.drives_[*path.drive - 'A'];
      if (!mapped) return platform::kInvalidDrive;
      // The mapped folder is looked up like any path, and ".." never leaves it.
      const DosPath folder = ParseDosPath(*mapped);
      // A mapping that itself begins with a drive letter is refused, so one drive cannot lead to
      // another or round in a circle.
      if (folder.drive) return platform::kInvalidDrive;
      StartAt(folder.absolute);
      for (const std::string& component : folder.components) Step(component);
      // Set after the mapped folder's own components, which may still contain "..". With C: mapped
      // to /srv/bbs the floor is 2, so C:\..\X becomes /srv/bbs/X.
      floor = parts.size();
    } else {
      StartAt(path.absolute);
    }
    return platform::kOk;
  }

  // The base is taken as existing without a lookup, so `real` starts level with `parts`.
  void StartAt(bool absolute) {
    parts = absolute ? std::vector<std::string>{} : SplitNativePath(files.CurrentFolder());
    real = parts.size();
  }

  // Takes one component; gives its spelling in the file system when it exists, else as given.
  const std::string& Step(const std::string& component) {
    // The reference returned is either the argument or an element of `parts`; use it before the
    // next step and while the argument lives.
    if (component == ".") return component;
    if (component == "..") {
      if (parts.size() > floor) parts.pop_back();
      // Leaving a missing folder makes the walk whole again: with one real part and one missing,
      // ".." leaves parts and `real` both at 1. Leaving a real one takes `real` down with it.
      real = std::min(real, parts.size());
      tip_is_file = false;
      return component;
    }
    // Names are looked up only below a folder known to exist. After the first missing component, a
    // file or an error, the rest is appended as given, without asking the system.
    if (error == platform::kOk && real == parts.size() && !tip_is_file) {
      ErrorNumber listing_error = platform::kOk;
      FolderListing* listing = files.Listing(JoinNative(parts, parts.size()), listing_error);
      if (listing == nullptr) {
        // A folder that is not there just ends the real part of the path. Other errors are kept in
        // the walk, so that Walk can report them instead of a missing path.
        if (listing_error != platform::kPathNotFound) error = listing_error;
      } else if (const NativeEntry* entry = listing->Pick(component)) {
        parts.push_back(entry->name);
        ++real;
        tip_is_file = !entry->is_folder;
        return parts.back();
      }
    }
    // `real` stays behind here, which is what AllReal detects.
    parts.push_back(component);
    return parts.back();
  }

  bool AllReal() const { return real == parts.size(); }
  std::string Native() const { return JoinNative(parts, parts.size()); }

  DosFiles& files;
};

// Walks the first `count` components, or restores an earlier walk over the same ones. The return
// value covers the base alone; an error met at a component stays in walk.error, and callers must
// test both.
ErrorNumber DosFiles::WalkFolders(const DosPath& path, std::size_t count, Resolved& walk) {
  // The folders of a path as written, with its base: paths in one folder share the walk.
  std::string key(1, path.drive.value_or('-'));
  // The base is part of the key: the folder of C:\BBS\A.DIR is "C/BBS" and that of the relative
  // BBS\A.DIR is "-.BBS", each followed by a zero byte. That byte ends every component, so "AB",
  // "C" and "A", "BC" get different keys.
  key += path.absolute ? '/' : '.';
  for (std::size_t i = 0; i < count; ++i) {
    key += path.components[i];
    key += '\0';
  }
  if (const auto it = walks_.find(key); it != walks_.end()) {
    // Copies the base part over; the reference to this object stays as the caller set it.
    static_cast<FolderWalk&>(walk) = it->second;
    return walk.start_error;
  }
  walk.start_error = walk.Start(path);
  if (walk.start_error == platform::kOk) {
    for (std::size_t i = 0; i < count; ++i) walk.Step(path.components[i]);
  }
  // Walks that failed or ended at a missing folder are kept too, until SetDrive, Forget or Note
  // empties the table.
  walks_.emplace(std::move(key), static_cast<const FolderWalk&>(walk));
  return walk.start_error;
}

DosFiles::DosFiles(Platform& platform)
    : platform_(platform), written_names_(std::make_shared<std::vector<std::string>>()) {}

const std::string& DosFiles::CurrentFolder() {
  // The program never changes its folder: asked once, not for every relative path.
  if (current_folder_.empty()) current_folder_ = platform_.CurrentFolder();
  return current_folder_;
}

void DosFiles::SetDrive(char letter, std::string native_folder) {
  const char upper = FoldChar(letter);
  // Anything but a letter is ignored, and it would fall outside the drive table.
  if (upper < 'A' || upper > 'Z') return;
  drives_[upper - 'A'] = std::move(native_folder);
  // Stored walks may start from the old mapping. The listings stay, being kept by native folder.
  walks_.clear();
}

// Gives the cached listing of a folder, reading it on first use. The pointer leads into listings_,
// so it must not be used after Forget has dropped that folder.
FolderListing* DosFiles::Listing(const std::string& native_folder, ErrorNumber& error) {
  error = platform::kOk;
  // Writes made through open handles are applied first, or the answer could show a size and date
  // from before them.
  for (const std::string& written : *written_names_) Note(written, true);
  written_names_->clear();
  if (const auto it = listings_.find(native_folder); it != listings_.end()) return &it->second;
  std::vector<NativeEntry> entries;
  // A failure is not cached: the next call asks the system again.
  error = platform_.ListFolder(native_folder, entries);
  if (error != platform::kOk) return nullptr;
  // An entry is read when it is first asked about.
  FolderListing::Reader read = [this, native_folder](NativeEntry& entry) {
    // The reader stays with the listing after this call ends, so it holds its own copy of the
    // folder's name.
    return platform_.ReadEntry(native_folder, entry) == platform::kOk;
  };
  return &listings_.emplace(native_folder, FolderListing(std::move(entries), std::move(read)))
              .first->second;
}

// Must not return: OpenText, ReplaceFile and others go straight on with what the failed step
// should have given them.
void DosFiles::Fail(ErrorNumber error, SourceLocation where) {
  platform::FailRunOn(error, last_path_, platform_.FailureReason(error), where);
}

// Called once the file is open, when last_path_ holds its native path, so that later failures of a
// reader or writer can name it.
FailurePoint DosFiles::At(SourceLocation where) const {
  return FailurePoint{where, last_path_, &platform_};
}

// For a folder whose state is no longer known. All walks go, since any of them may lead through
// it.
void DosFiles::Forget(const std::string& native_folder) {
  listings_.erase(native_folder);
  walks_.clear();
}

// Corrects one name in a cached listing instead of reading the whole folder again.
void DosFiles::Note(const std::string& native, bool present) {
  const auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return;
  const auto it = listings_.find(FolderOfNative(native));
  // A folder not yet listed has no entry to correct; it is read fresh when first asked for.
  if (it == listings_.end()) return;
  walks_.clear();  // the name may have been a folder of a walk
  const std::string_view name = std::string_view(native).substr(slash + 1);
  if (present) {
    it->second.Changed(name);
  } else {
    it->second.Removed(name);
  }
}

void DosFiles::NoteOutcome(ErrorNumber error, const std::vector<std::string>& natives,
                           bool present) {
  // The names may lie in different folders, as a link and its target do, so each is handled by
  // itself.
  for (const std::string& native : natives) {
    // What a failed change left behind is not known: the folder is listed again when asked.
    if (error == platform::kOk) {
      Note(native, present);
    } else {
      Forget(FolderOfNative(native));
    }
  }
}

// With `for_create` the last name may be missing, though its folders may not. `native` is set on
// success alone; after a failure the path reached is in last_path_, which SystemPath reads.
ErrorNumber DosFiles::Resolve(std::string_view path, bool for_create, std::string_view spelling,
                              std::string& native) {
  Resolved walk(*this);
  const ErrorNumber error = Walk(path, for_create, spelling, walk);
  // What a failure names: the path as far as the system has it, or as written when not even
  // its base was found.
  last_path_ = error == platform::kInvalidDrive ? std::string(path) : walk.Native();
  if (error == platform::kOk) native = last_path_;
  return error;
}

ErrorNumber DosFiles::Walk(std::string_view path, bool for_create, std::string_view spelling,
                           Resolved& walk) {
  const DosPath parsed = ParseDosPath(path);
  const std::vector<std::string>& components = parsed.components;
  std::string name;  // empty when the path ends in a separator or names only a drive
  const bool names_folder =
      !components.empty() && !parsed.ends_in_separator && IsDots(components.back());
  std::size_t folders = components.size();
  if (!components.empty() && !parsed.ends_in_separator && !names_folder) {
    name = components.back();
    --folders;
  }
  if (const ErrorNumber error = WalkFolders(parsed, folders, walk)) return error;
  // WalkFolders reports a bad base only, so an error met further along is picked up here, before
  // AllReal would turn it into a missing path.
  if (walk.error != platform::kOk) return walk.error;
  // The second test catches a file used as a folder, as in A.TXT\B.
  if (!walk.AllReal() || walk.tip_is_file) return platform::kPathNotFound;
  // Tested after the folders, so a path through a missing one is reported as not found instead.
  if (names_folder) return platform::kAccessDenied;
  if (name.empty()) return for_create ? platform::kPathNotFound : platform::kFileNotFound;

  // The stored walk was copied before this step, so walks_ holds folders without the file name.
  walk.Step(name);
  if (walk.error != platform::kOk) return walk.error;
  if (!walk.AllReal()) {
    if (!for_create) return platform::kFileNotFound;
    // A new file takes the user's spelling of its name when that is the same path.
    if (!spelling.empty() && FoldUpper(spelling) == FoldUpper(path)) {
      const DosPath spelled = ParseDosPath(spelling);
      if (!spelled.components.empty() && !spelled.ends_in_separator) {
        // Only the last component is taken over; the folders keep the spelling found on disk. For
        // UTILS.DIR given with the spelling utils.dir, a new file is called utils.dir.
        walk.parts.back() = spelled.components.back();
      }
    }
  }
  return platform::kOk;
}

// Replaces `native` by the end of its chain of links. The owner is checked at each link, not just
// the first.
ErrorNumber DosFiles::FollowLinks(bool for_create, std::string& native) {
  for (int hops = 0;; ++hops) {
    LinkInfo link;
    last_path_ = native;
    if (const ErrorNumber error = platform_.ReadLink(native, link)) return error;
    if (!link.is_link) return platform::kOk;
    // As the kernel's protected links in shared folders: a link planted by someone else must
    // not choose what the program overwrites.
    if (link.owner != platform_.UserId() && link.owner != 0) return platform::kAccessDenied;
    // Eight links are followed and a ninth is refused, which also ends a chain that runs in a
    // circle.
    if (hops == kMaxLinks || link.target.empty()) return platform::kAccessDenied;
    // A relative target counts from the link's folder: /bbs/A.DIR pointing to new/A.DIR leads to
    // /bbs/new/A.DIR.
    const std::string next =
        link.target.front() == '/' ? link.target : FolderOfNative(native) + "/" + link.target;
    // The target is resolved like any path, so letter case is ignored there too, and with
    // `for_create` its last name may be missing.
    if (const ErrorNumber error = Resolve(next, for_create, {}, native)) return error;
  }
}

ErrorNumber DosFiles::ResolveForWriting(std::string_view path, bool for_create,
                                        std::string_view spelling, std::string& native,
                                        std::vector<std::string>& changed) {
  if (const ErrorNumber error = Resolve(path, for_create, spelling, native)) return error;
  // FollowLinks overwrites `native`, so the name before the links is kept for the list of changed
  // names.
  const std::string named = native;
  const ErrorNumber error = FollowLinks(for_create, native);
  // What is written there changes both names' entries: a link is listed as its target.
  changed = {native};
  if (named != native) changed.push_back(named);
  return error;
}

ErrorNumber DosFiles::OpenNative(std::string_view path, OpenMode mode, std::string_view spelling,
                                 std::unique_ptr<FileHandle>& out) {
  // Emptied first, so that an early return cannot leave the caller with an older handle.
  out.reset();
  std::string native;
  // These modes may make the file, so a missing last name is accepted. kReadWrite needs one that
  // exists.
  const bool creates =
      mode == OpenMode::kCreate || mode == OpenMode::kAppend || mode == OpenMode::kCreateNew;
  std::vector<std::string> changed;
  if (WritesThroughLinks(mode)) {
    if (const ErrorNumber error = ResolveForWriting(path, creates, spelling, native, changed)) {
      return error;
    }
  } else {
    if (const ErrorNumber error = Resolve(path, creates, spelling, native)) return error;
    // Reading and kCreateNew use the name itself, without the owner check that writing through a
    // link needs.
    changed = {native};
  }
  last_path_ = native;
  const ErrorNumber error = platform_.Open(native, mode, out);
  // A created or emptied file changes the folder's listing at once; an existing one when it
  // is written.
  if (creates) NoteOutcome(error, changed, true);
  if ((mode == OpenMode::kReadWrite || mode == OpenMode::kAppend) && out) {
    // Comes after NoteOutcome, which still needs the names moved away here.
    out = std::make_unique<WriteNotingFile>(std::move(out), written_names_, std::move(changed));
  }
  return error;
}

// Without a link the result keeps the form of the path given, drive letter included; through a
// link it is a native path. Both can be passed back to the methods here. A name not yet there has
// a result too, if its folder exists.
std::optional<std::string> DosFiles::WritingTarget(std::string_view path) {
  std::string native;
  if (Resolve(path, true, {}, native) != platform::kOk) return std::nullopt;
  LinkInfo link;
  if (platform_.ReadLink(native, link) != platform::kOk) return std::nullopt;
  if (!link.is_link) return RealSpelling(path);
  if (FollowLinks(true, native) != platform::kOk) return std::nullopt;
  return native;
}

ErrorNumber DosFiles::CheckWrite(std::string_view path) {
  std::string native;
  std::vector<std::string> changed;
  // The file must exist here, and the question is put for the end of its links.
  if (const ErrorNumber error = ResolveForWriting(path, false, {}, native, changed)) return error;
  return platform_.CheckWrite(native);
}

ErrorNumber DosFiles::CheckWriteBeside(std::string_view path) {
  std::string native;
  std::vector<std::string> changed;
  if (const ErrorNumber error = ResolveForWriting(path, true, {}, native, changed)) return error;
  // Asks about the folder of the links' end, since a replacement is made beside the file that is
  // really written.
  return platform_.CheckWrite(FolderOfNative(native));
}

// Compares the native paths at the ends of both chains of links. Two hard links to one file
// therefore count as different, and a path that cannot be followed equals nothing.
bool DosFiles::SameFile(std::string_view a, std::string_view b) {
  // Unlike FollowLinks it asks for no owner, as nothing is written through these links, and it
  // gives no error, just no result.
  const auto followed = [this](std::string_view path) -> std::optional<std::string> {
    std::string native;
    if (Resolve(path, false, {}, native) != platform::kOk) return std::nullopt;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
      LinkInfo link;
      if (platform_.ReadLink(native, link) != platform::kOk) return std::nullopt;
      if (!link.is_link) return native;
      const std::string next = !link.target.empty() && link.target.front() == '/'
                                   ? link.target
                                   : FolderOfNative(native) + "/" + link.target;
      if (Resolve(next, false, {}, native) != platform::kOk) return std::nullopt;
    }
    return std::nullopt;
  };
  const std::optional<std::string> first = followed(a);
  return first && first == followed(b);
}

std::optional<std::string> DosFiles::RealSpelling(std::string_view path) {
  const DosPath parsed = ParseDosPath(path);
  Resolved walk(*this);
  if (walk.Start(parsed) != platform::kOk) return std::nullopt;
  std::string out;
  // Skips the drive letter and its colon, which Start has dealt with.
  std::size_t i = parsed.drive ? 2 : 0;
  out.append(path.substr(0, i));
  while (i < path.size()) {
    if (IsSeparator(path[i])) {
      // Separators are copied one by one, so their kind and number stay as given.
      out += path[i++];
      continue;
    }
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    out += walk.Step(std::string(path.substr(i, end - i)));
    if (walk.error != platform::kOk) return std::nullopt;
    i = end;
  }
  return out;
}

std::optional<std::string> DosFiles::SystemPath(std::string_view path) {
  std::string native;
  const ErrorNumber error = Resolve(path, true, {}, native);
  // A missing file or folder still has the path a script would look at.
  if (error != platform::kOk && error != platform::kPathNotFound) return std::nullopt;
  // Resolve sets `native` on success alone; for a missing folder the path is taken from
  // last_path_.
  if (error != platform::kOk) native = last_path_;
  const DosPath parsed = ParseDosPath(path);
  if (parsed.drive || parsed.absolute) return native;
  const std::string& here = CurrentFolder();
  // The closing slash keeps /srv/bbs2 from being taken as lying inside /srv/bbs. The root already
  // ends in one.
  const std::string prefix = here == "/" ? here : here + "/";
  // A relative path that leaves the current folder, as ..\X does, is given in full.
  return native.starts_with(prefix) ? native.substr(prefix.size()) : native;
}

std::optional<std::string> DosFiles::NativePath(std::string_view path) {
  std::string native;
  // The file must exist, and its links are held to the same owner rule as for writing.
  if (Resolve(path, false, {}, native) != platform::kOk ||
      FollowLinks(false, native) != platform::kOk) {
    return std::nullopt;
  }
  return native;
}

// ---------------------------------------------------------------------------------------------
// DosFiles: searches

FolderListing* DosFiles::ListingOfFolder(const DosPath& path, ErrorNumber& error) {
  // The path needs at least one component, or the count passed on would wrap round; the callers
  // test this first. The last component is left out, whether or not it exists.
  Resolved walk(*this);
  error = WalkFolders(path, path.components.size() - 1, walk);
  if (error == platform::kOk) error = walk.error;
  if (error != platform::kOk) return nullptr;
  if (!walk.AllReal() || walk.tip_is_file) {
    error = platform::kPathNotFound;
    return nullptr;
  }
  return Listing(walk.Native(), error);
}

// A bad path, an unreadable folder and no match all give an empty result; CheckSearch is the way
// to tell them apart.
std::vector<DirEntry> DosFiles::FindFiles(std::string_view pattern) {
  const DosPath parsed = ParseDosPath(pattern);
  if (parsed.components.empty() || parsed.ends_in_separator) return {};
  const std::string& name = parsed.components.back();
  if (IsDots(name)) return {};
  for (std::size_t i = 0; i + 1 < parsed.components.size(); ++i) {
    // Wildcards are taken in the last component only.
    if (HasWildcard(parsed.components[i])) return {};
  }
  ErrorNumber error = platform::kOk;
  FolderListing* listing = ListingOfFolder(parsed, error);
  if (listing == nullptr) return {};

  std::vector<DirEntry> found;
  // A plain name needs no pattern and gives at most one entry, chosen by the same Pick that Step
  // uses, so a search and an open agree on the file.
  if (!HasWildcard(name)) {
    if (const NativeEntry* entry = listing->Pick(name)) found.push_back(ToDirEntry(*entry));
    return found;
  }
  // By the upper-cased name, ties by the bytes, so every run sees the same order.
  const NamePattern wildcards(name);
  const auto matches = [&wildcards](std::string_view entry) { return wildcards.Matches(entry); };
  for (const NativeEntry* entry : listing->Select(matches)) found.push_back(ToDirEntry(*entry));
  return found;
}

std::optional<DirEntry> DosFiles::LookUpName(std::string_view folder, std::string_view name) {
  if (!IsPlainName(name)) return std::nullopt;
  // The name is put behind the folder as written, as a DOS program would.
  const std::string path = std::string(folder) + std::string(name);
  const DosPath parsed = ParseDosPath(path);
  if (parsed.components.empty() || parsed.ends_in_separator) return std::nullopt;
  ErrorNumber error = platform::kOk;
  FolderListing* listing = ListingOfFolder(parsed, error);
  if (listing == nullptr) return std::nullopt;
  const NativeEntry* entry = listing->Pick(parsed.components.back());
  if (entry == nullptr) return std::nullopt;
  return ToDirEntry(*entry);
}

// Checks that the folder can be listed. A pattern that matches nothing is no error.
ErrorNumber DosFiles::CheckSearch(std::string_view pattern) {
  const DosPath parsed = ParseDosPath(pattern);
  if (parsed.components.empty() || parsed.ends_in_separator) return platform::kPathNotFound;
  for (std::size_t i = 0; i + 1 < parsed.components.size(); ++i) {
    if (HasWildcard(parsed.components[i])) return platform::kPathNotFound;
  }
  ErrorNumber error = platform::kOk;
  ListingOfFolder(parsed, error);
  return error;
}

// ---------------------------------------------------------------------------------------------
// DosFiles: opening, creating, replacing

std::unique_ptr<TextReader> DosFiles::OpenText(std::string_view path, SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  if (const ErrorNumber error = OpenNative(path, OpenMode::kRead, {}, file)) {
    Fail(error, where);
  }
  return std::make_unique<TextReader>(std::move(file), At(where));
}

// Leaves links to the platform, and both callers treat kNotRegular apart from other errors.
ErrorNumber DosFiles::OpenRegularNative(std::string_view path, std::unique_ptr<FileHandle>& out) {
  out.reset();
  std::string native;
  if (const ErrorNumber error = Resolve(path, false, {}, native)) return error;
  last_path_ = native;
  return platform_.OpenRegular(native, out);
}

std::unique_ptr<TextReader> DosFiles::OpenRegularText(std::string_view path, SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  const ErrorNumber error = OpenRegularNative(path, file);
  // Null means there is something other than a regular file at the name, which the caller must
  // test for; other errors end in Fail.
  if (error == platform::kNotRegular) return nullptr;
  if (error != platform::kOk) Fail(error, where);
  return std::make_unique<TextReader>(std::move(file), At(where));
}

std::unique_ptr<RecordFile> DosFiles::OpenRegularRecords(std::string_view path,
                                                         std::size_t record_size,
                                                         SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  const ErrorNumber error = OpenRegularNative(path, file);
  if (error == platform::kNotRegular) return nullptr;
  if (error != platform::kOk) Fail(error, where);
  return std::make_unique<RecordFile>(std::move(file), record_size, At(where));
}

std::unique_ptr<TextWriter> DosFiles::CreateText(std::string_view path, std::string_view spelling,
                                                 SourceLocation where) {
  ErrorNumber error = platform::kOk;
  // Differs from TryCreateText just in what a failure does: that one hands the error back, this
  // one ends in Fail.
  std::unique_ptr<TextWriter> writer = TryCreateText(path, spelling, error, where);
  if (!writer) Fail(error, where);
  return writer;
}

std::unique_ptr<TextWriter> DosFiles::TryCreateText(std::string_view path,
                                                    std::string_view spelling, ErrorNumber& error,
                                                    SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  error = OpenNative(path, OpenMode::kCreate, spelling, file);
  if (error != platform::kOk) return nullptr;
  return std::make_unique<TextWriter>(std::move(file), 0, At(where));
}

std::unique_ptr<TextWriter> DosFiles::TryAppendText(std::string_view path,
                                                    std::string_view spelling, ErrorNumber& error,
                                                    SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  // A missing file is accepted, and `spelling` then decides how its name is written.
  error = OpenNative(path, OpenMode::kAppend, spelling, file);
  if (error != platform::kOk) return nullptr;
  return std::make_unique<TextWriter>(std::move(file), 0, At(where));
}

ErrorNumber DosFiles::TryOpenForReading(std::string_view path, std::unique_ptr<FileHandle>& out) {
  return OpenNative(path, OpenMode::kRead, {}, out);
}

std::unique_ptr<RecordFile> DosFiles::OpenRecords(std::string_view path, std::size_t record_size,
                                                  SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  // Opened for writing even if the caller only reads, so a read-only file fails here. The listing
  // is marked as changed only once something is written.
  if (const ErrorNumber error = OpenNative(path, OpenMode::kReadWrite, {}, file)) {
    Fail(error, where);
  }
  return std::make_unique<RecordFile>(std::move(file), record_size, At(where));
}

std::unique_ptr<RecordFile> DosFiles::CreateRecords(std::string_view path, std::size_t record_size,
                                                    std::string_view spelling,
                                                    SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  if (const ErrorNumber error = OpenNative(path, OpenMode::kCreate, spelling, file)) {
    Fail(error, where);
  }
  return std::make_unique<RecordFile>(std::move(file), record_size, At(where));
}

std::unique_ptr<RecordFile> DosFiles::TryCreateNewRecords(std::string_view path,
                                                          std::size_t record_size,
                                                          ErrorNumber& error,
                                                          SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  // Does not clear the name first, unlike OpenNew, and leaves a failure for the caller to deal
  // with.
  error = OpenNative(path, OpenMode::kCreateNew, path, file);
  if (error != platform::kOk) return nullptr;
  return std::make_unique<RecordFile>(std::move(file), record_size, At(where));
}

std::unique_ptr<FileHandle> DosFiles::OpenNew(std::string_view path, SourceLocation where) {
  // A file left by an earlier run would be in the way of kCreateNew. The clearing reports nothing;
  // if the name cannot be freed, the open below fails and says so.
  ClearTemporaryName(path);
  std::unique_ptr<FileHandle> file;
  if (const ErrorNumber error = OpenNative(path, OpenMode::kCreateNew, path, file)) {
    Fail(error, where);
  }
  return file;
}

std::unique_ptr<RecordFile> DosFiles::CreateNewRecords(std::string_view path,
                                                       std::size_t record_size,
                                                       SourceLocation where) {
  std::unique_ptr<FileHandle> file = OpenNew(path, where);
  return std::make_unique<RecordFile>(std::move(file), record_size, At(where));
}

std::unique_ptr<TextWriter> DosFiles::CreateNewText(std::string_view path, SourceLocation where) {
  std::unique_ptr<FileHandle> file = OpenNew(path, where);
  return std::make_unique<TextWriter>(std::move(file), 0, At(where));
}

// Renames within the file system and updates the caches. It does not flush the folder: a caller
// that needs the change to be durable follows with SyncFolderOf or SyncFolderLater.
void DosFiles::ReplaceFile(std::string_view from, std::string_view to, SourceLocation where) {
  std::string native_from;
  std::string native_to;
  if (const ErrorNumber error = Resolve(from, false, {}, native_from)) Fail(error, where);
  // The target keeps the spelling it has; a new one is spelled as given. A link there is
  // replaced at its target and stays a link.
  std::vector<std::string> changed;
  if (const ErrorNumber error = ResolveForWriting(to, true, {}, native_to, changed)) {
    Fail(error, where);
  }
  last_path_ = native_to;
  const ErrorNumber error = platform_.Rename(native_from, native_to);
  // Both names are settled before Fail, so the caches are right even when the failure is handled
  // further up.
  NoteOutcome(error, {native_from}, false);
  NoteOutcome(error, changed, true);
  if (error != platform::kOk) Fail(error, where);
}

void DosFiles::ClearTemporaryName(std::string_view path) noexcept {
  std::string native;
  if (Resolve(path, true, {}, native) != platform::kOk) return;
  const ErrorNumber error = platform_.ClearTemporaryName(native);
  // A name that was already free counts as success; otherwise the whole listing would be dropped
  // for nothing.
  NoteOutcome(error == platform::kFileNotFound ? platform::kOk : error, {native}, false);
}

void DosFiles::RemoveQuietly(std::string_view path) noexcept {
  std::string native;
  // Resolved as for a new file: a link that leads nowhere is removed too.
  if (Resolve(path, true, {}, native) != platform::kOk) return;
  // No links are followed, so the platform is given the name itself and not what it points to.
  const ErrorNumber error = platform_.Remove(native);
  // Nothing at the name is what a removal wants: the listing stays good.
  NoteOutcome(error == platform::kFileNotFound ? platform::kOk : error, {native}, false);
}

// False means just that the file system cannot link, and the caller may copy instead, as the
// backup does. Other failures end in Fail.
bool DosFiles::LinkFile(std::string_view existing, std::string_view name, std::string_view spelling,
                        SourceLocation where) {
  std::string native_existing;
  std::string native_name;
  if (const ErrorNumber error = Resolve(existing, false, {}, native_existing)) {
    Fail(error, where);
  }
  if (const ErrorNumber error = Resolve(name, true, spelling, native_name)) Fail(error, where);
  last_path_ = native_name;
  const ErrorNumber error = platform_.Link(native_existing, native_name);
  // When linking is not possible nothing has changed, and the cached listing stays.
  if (error != platform::kCannotLink) NoteOutcome(error, {native_name}, true);
  if (error == platform::kCannotLink) return false;
  if (error != platform::kOk) Fail(error, where);
  return true;
}

void DosFiles::SyncFolderOf(std::string_view path, SourceLocation where) {
  std::string native;
  if (const ErrorNumber error = Resolve(path, true, {}, native)) Fail(error, where);
  const std::string folder = FolderOfNative(native);
  // This flush also covers what SyncFolderLater had put off for the folder, so it is not flushed
  // twice.
  std::erase(pending_syncs_, folder);
  last_path_ = folder;
  if (const ErrorNumber error = platform_.SyncFolder(folder)) Fail(error, where);
}

void DosFiles::SyncFolderLater(std::string_view path, SourceLocation where) {
  std::string native;
  // Resolved now and kept as a native folder, so the later flush does not depend on the path still
  // resolving.
  if (const ErrorNumber error = Resolve(path, true, {}, native)) Fail(error, where);
  const std::string folder = FolderOfNative(native);
  // Several files put in place in one folder share one flush.
  if (std::find(pending_syncs_.begin(), pending_syncs_.end(), folder) == pending_syncs_.end()) {
    pending_syncs_.push_back(folder);
  }
}

void DosFiles::SyncPendingFolders(SourceLocation where) {
  while (!pending_syncs_.empty()) {
    const std::string folder = std::move(pending_syncs_.front());
    // Taken off the list before its flush: after a failure the folder is not tried again, while
    // those behind it stay listed.
    pending_syncs_.erase(pending_syncs_.begin());
    last_path_ = folder;
    if (const ErrorNumber error = platform_.SyncFolder(folder)) Fail(error, where);
  }
}

// Compares the resolved folder paths as text. False also when either path cannot be resolved; for
// the backup that costs one more flush.
bool DosFiles::InOneFolder(std::string_view a, std::string_view b) {
  std::string first;
  std::string second;
  return Resolve(a, true, {}, first) == platform::kOk &&
         Resolve(b, true, {}, second) == platform::kOk &&
         FolderOfNative(first) == FolderOfNative(second);
}

ErrorNumber DosFiles::Lock(std::string_view path, LockScope scope, std::chrono::milliseconds wait,
                           std::unique_ptr<HeldLock>& out) {
  out.reset();
  const bool folder = scope == LockScope::kHoldingFolder;
  std::string native;
  // A lock on the holding folder does not need the file to exist; a lock on the file does.
  if (const ErrorNumber error = Resolve(path, folder, {}, native)) return error;
  if (folder) last_path_ = FolderOfNative(native);
  if (const ErrorNumber error = platform_.Lock(native, scope, wait, out)) return error;
  if (folder) {
    const std::string holding = FolderOfNative(native);
    // Must come after the lock is held: another run may have changed the folder during the wait,
    // and a listing from before would hide that.
    Forget(holding);
    ErrorNumber error = platform::kOk;
    if (Listing(holding, error) == nullptr) {
      // The lock is given up with the error, so a caller that gets one holds nothing.
      out.reset();
      return error;
    }
  }
  return platform::kOk;
}

ErrorNumber DosFiles::HoldingFolderKey(std::string_view path, platform::FolderKey& out) {
  std::string native;
  if (const ErrorNumber error = Resolve(path, true, {}, native)) return error;
  // The platform is given the file's path, but a failure names the folder.
  last_path_ = FolderOfNative(native);
  return platform_.HoldingFolderKey(native, out);
}

}  // namespace zandrel::dos
