// The in-memory file system: a tree of folders and files whose names are kept case-sensitively,
// as on a Linux file system, and whose contents outlive a rename or removal while a handle is
// open on them, as on POSIX. A file (its bytes, date and mode) may have several names; each
// file and each folder also keeps what of it is durable, for the power loss.
#include "support/memory_platform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "dos/dos_path.h"
#include "platform/links.h"

namespace zandrel::testing {

using dos::SplitNativePath;
using platform::Status;

// Shared by the nodes of its names, the handles open on it and the durable names, so a change made
// through one shows through the others, and the file lasts until the last of them goes.
struct MemoryPlatform::FileData {
  std::string bytes;
  platform::DosDate date;
  bool read_only = false;
  bool special = false;  // a FIFO, socket or device
  std::string durable;   // the bytes as of the last Sync
  bool readable_by_everyone = false;
};

// The target is kept as the text given and followed anew at each use, so it may lead nowhere now
// and somewhere later.
struct LinkData {
  std::string target;
  std::uint32_t owner = 0;
};

// What a name in a folder stood for when the folder was last synced: a file or a link.
struct DurableName {
  // Set for a file and null for a link; `link` is the other way round.
  std::shared_ptr<MemoryPlatform::FileData> data;
  std::optional<LinkData> link;
};

namespace {

using FileData = MemoryPlatform::FileData;

// A file that a test puts in place counts as synced, so its bytes survive a power cut without a
// Sync. The copy must come before the move empties `bytes`.
std::shared_ptr<FileData> DurableFile(std::string bytes, platform::DosDate date) {
  auto data = std::make_shared<FileData>();
  data->durable = bytes;
  data->bytes = std::move(bytes);
  data->date = date;
  return data;
}

// "/a/b" gives "/a", and "/a" gives "/". The path must be absolute, as Absolute returns it.
std::string ParentOf(const std::string& absolute) {
  const auto slash = absolute.find_last_of('/');
  return slash == 0 ? "/" : absolute.substr(0, slash);
}

// The root has the empty name, which is why callers test for "/" themselves.
std::string NameOf(const std::string& absolute) {
  return absolute.substr(absolute.find_last_of('/') + 1);
}

}  // namespace

namespace {
// Numbers start at 1, are shared by all the platforms of the program and are not given out twice,
// so two folders never have the same one.
std::uint64_t NextNodeNumber() {
  static std::atomic<std::uint64_t> made{0};
  return ++made;
}
}  // namespace

// One name in the tree: a folder, a file with `data`, or a symbolic link with `link`. A link is no
// folder and has no data, so code that reaches a node without following links must test `data`
// before using it.
struct MemoryPlatform::Node {
  // Rename moves the node itself, so a folder keeps its number under its new name.
  std::uint64_t number = NextNodeNumber();  // the inode number a folder's key gives
  bool is_folder = true;
  std::map<std::string, std::unique_ptr<Node>> children;  // folders only
  // Holds files and links but no folders: CutPower leaves the folders where they stand.
  std::map<std::string, DurableName> durable;             // folders: as of the last sync
  std::shared_ptr<FileData> data;                         // files only
  std::optional<LinkData> link;                           // symbolic links only (no data)
  bool read_only = false;                                 // folders: no name made or removed
};

// Shared with each lock, so a lock released after the platform is gone still has a table to write
// to.
struct MemoryPlatform::LockTable {
  std::set<std::string> held;  // absolute paths
  // In order, "+" and the key for a lock taken, "-" and the key for one released.
  std::vector<std::string> events;
  std::function<void(const std::string&)> wait_hook;  // OnLockWait's
};

namespace {

// What the lock table holds for the lock of the name `absolute`, beside its file's.
std::string NameLockKey(const std::string& absolute) { return "name:" + absolute; }

// Making the object takes the lock. It does not look whether the key is free: TakeLock must have
// done so.
class MemoryLock : public platform::HeldLock {
 public:
  MemoryLock(std::shared_ptr<MemoryPlatform::LockTable> table, std::string path)
      : table_(std::move(table)), path_(std::move(path)) {
    table_->held.insert(path_);
    table_->events.push_back("+" + path_);
  }
  ~MemoryLock() override {
    // A lock already released must not be released again: that would log a second "-" and could
    // free the key for which another lock has been made since.
    if (held_) Release();
  }

  void Release() override {
    table_->held.erase(path_);
    table_->events.push_back("-" + path_);
    held_ = false;
  }

  // As Lock waits: the hook once, then still held is held for the whole wait.
  Status Retake(std::chrono::milliseconds wait) override {
    // The hook is where a test lets the other holder release the lock; the second look at the
    // table below sees whether it did. With no wait the hook is not called.
    if (table_->held.count(path_) != 0 && wait.count() > 0 && table_->wait_hook) {
      table_->wait_hook(path_);
    }
    if (table_->held.count(path_) != 0) return platform::kSharingViolation;
    table_->held.insert(path_);
    table_->events.push_back("+" + path_);
    held_ = true;
    return platform::kOk;
  }

 private:
  std::shared_ptr<MemoryPlatform::LockTable> table_;
  std::string path_;
  bool held_ = true;
};

// Holds the file's data and not its node, so it goes on working after the name is renamed or
// removed. The path stays the one it was opened by, and failures set for a path are looked up by
// that. The date is the one at opening: a later SetClock does not change what this handle stamps
// on the file.
class MemoryHandle : public platform::FileHandle {
 public:
  MemoryHandle(MemoryPlatform& fs, std::string path, std::shared_ptr<FileData> data, bool writable,
               bool append, platform::CalendarDate today)
      : fs_(fs),
        path_(std::move(path)),
        data_(std::move(data)),
        writable_(writable),
        append_(append),
        today_(today) {}

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (const Status error = Check(false)) return error;
    const std::string& bytes = data_->bytes;
    // Reading at or past the end succeeds with no bytes, which is how a reader learns of the end.
    if (offset >= bytes.size()) return platform::kOk;
    got = std::min<std::uint64_t>(out.size(), bytes.size() - offset);
    if (got > 0) std::memcpy(out.data(), bytes.data() + offset, got);  // an empty span has no data
    return platform::kOk;
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                 std::size_t& written) override {
    written = 0;
    if (const Status error = Check(true)) return error;
    std::size_t length = in.size();
    // CountWrite may lower `length` and give an error as well. The part that is left is still
    // written, so a caller can get an error together with a `written` above 0, as on a disk that
    // fills up.
    const Status error = fs_.CountWrite(length);
    if (length == 0 && error != platform::kOk) return error;
    std::string& bytes = data_->bytes;
    // An appending handle writes at the end, whatever offset it is given.
    if (append_) offset = bytes.size();
    // A gap before the offset is filled with zeros: 2 bytes written at 10 into a file of 4 make it
    // 12 bytes long, with zeros at 4 to 9.
    if (bytes.size() < offset + length) bytes.resize(offset + length, '\0');
    if (length > 0) std::memcpy(bytes.data() + offset, in.data(), length);
    Touch();
    written = length;
    return error;
  }

  // One operation and one write, failing or cut short as a write is; the source's failing path
  // fails it too. A source of another platform is read through a buffer.
  Status CopyFrom(platform::FileHandle& source, std::uint64_t from, std::uint64_t length,
                  std::uint64_t at, std::uint64_t& copied) override {
    copied = 0;
    auto* in = dynamic_cast<MemoryHandle*>(&platform::Unwrapped(source));
    // Only a handle of this same platform has its bytes taken directly; one of another
    // MemoryPlatform is read through the base class too.
    if (in == nullptr || &in->fs_ != &fs_) {
      return FileHandle::CopyFrom(source, from, length, at, copied);
    }
    if (const Status error = Check(true)) return error;
    if (in->closed_) return platform::kGeneralFailure;
    // The source is asked through PathFailure, which counts nothing, and not through its own
    // Check: the whole copy must stay one operation for FailOperation and CutPowerAfter.
    if (const Status error = fs_.PathFailure(in->path_)) return error;
    const std::string& bytes = in->data_->bytes;
    // Taken before anything is written: the source may be this file.
    const std::string taken =
        from < bytes.size()
            ? bytes.substr(from, std::min<std::uint64_t>(length, bytes.size() - from))
            : std::string();
    std::size_t length_taken = taken.size();
    const Status error = fs_.CountWrite(length_taken);
    // Either the source had nothing at `from`, or the write was cut to nothing. The file and its
    // date stay as they were.
    if (length_taken == 0) return error;
    std::string& out = data_->bytes;
    // The same rule as in WriteAt: appending overrides the place asked for.
    if (append_) at = out.size();
    if (out.size() < at + length_taken) out.resize(at + length_taken, '\0');
    std::memcpy(out.data() + at, taken.data(), length_taken);
    Touch();
    copied = length_taken;
    return error;
  }

  Status GetSize(std::uint64_t& size) override {
    size = 0;
    if (const Status error = Check(false)) return error;
    size = data_->bytes.size();
    return platform::kOk;
  }

  Status Truncate(std::uint64_t size) override {
    if (const Status error = Check(true)) return error;
    // Cuts the file, or lengthens it with zeros where `size` is beyond the end.
    data_->bytes.resize(size, '\0');
    Touch();
    return platform::kOk;
  }

  Status Sync() override {
    if (const Status error = Check(false)) return error;
    // Makes the bytes durable but not the name: a new file also needs SyncFolder on its folder, or
    // a power cut takes it away. A handle opened for reading may sync too.
    data_->durable = data_->bytes;
    return platform::kOk;
  }

  Status Close() override {
    const Status error = Check(false);
    // Closed even when the close reports a failure, so a second Close gives kGeneralFailure.
    closed_ = true;
    return error;
  }

 private:
  // The order matters to tests that number operations: a call on a closed handle is not counted,
  // while a write refused for a handle without write access is. A failure that the test has set
  // comes before that refusal.
  Status Check(bool is_write) {
    if (closed_) return platform::kGeneralFailure;  // a call after Close is a fault of the caller
    if (const Status error = fs_.Count(path_, is_write)) return error;
    if (is_write && !writable_) return platform::kAccessDenied;
    return platform::kOk;
  }

  void Touch() { data_->date = {today_.year, today_.month, today_.day}; }

  // A plain reference: the platform must outlive its open handles, unlike its locks.
  MemoryPlatform& fs_;
  std::string path_;
  std::shared_ptr<FileData> data_;
  bool writable_;
  bool append_;
  platform::CalendarDate today_;
  bool closed_ = false;
};

}  // namespace

MemoryPlatform::MemoryPlatform()
    : root_(std::make_unique<Node>()), locks_(std::make_shared<LockTable>()) {}
// Defined here, where Node is complete, as destroying the tree needs.
MemoryPlatform::~MemoryPlatform() = default;

// Gives the one spelling by which nodes, locks and failures are looked up: from the root, without
// "." or "..". An empty path is the current folder.
std::string MemoryPlatform::Absolute(std::string_view path) const {
  std::string full =
      (!path.empty() && path[0] == '/') ? std::string(path) : current_ + "/" + std::string(path);
  std::vector<std::string> parts;
  for (std::string& part : SplitNativePath(full)) {
    if (part == ".") continue;
    // Taken from the text, without a look at links or at what exists. Above the root it stays at
    // the root: "/a/../../b" is "/b".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Follows no link: the last part may be a link and is returned as such, but a link on the way ends
// the search, since it is no folder. Callers that want the link's end pass the path through
// Followed first.
MemoryPlatform::Node* MemoryPlatform::Find(const std::string& absolute) const {
  Node* node = root_.get();
  for (const std::string& part : SplitNativePath(absolute)) {
    if (!node->is_folder) return nullptr;
    const auto it = node->children.find(part);
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// Folders already there are kept as they are. Where a file or link stands in the way the result is
// nullptr, and the folders made before it stay.
MemoryPlatform::Node* MemoryPlatform::MakeFolders(const std::string& absolute) {
  Node* node = root_.get();
  for (const std::string& part : SplitNativePath(absolute)) {
    // A missing name gets an empty slot here, which the next line fills.
    std::unique_ptr<Node>& child = node->children[part];
    if (!child) child = std::make_unique<Node>();
    if (!child->is_folder) return nullptr;
    node = child.get();
  }
  return node;
}

// Sets the scene without counting an operation. A file already there under that name is replaced
// by a new one, not rewritten: open handles and its other names keep the old bytes.
void MemoryPlatform::AddFile(std::string_view path, std::string_view bytes,
                             platform::DosDate date) {
  const std::string absolute = Absolute(path);
  Node* folder = MakeFolders(ParentOf(absolute));
  if (folder == nullptr) return;
  auto node = std::make_unique<Node>();
  node->is_folder = false;
  node->data = DurableFile(std::string(bytes), date);
  // The name is durable at once, as are the bytes. This comes before the next line, which moves
  // `node` away.
  folder->durable[NameOf(absolute)] = DurableName{node->data, std::nullopt};
  folder->children[NameOf(absolute)] = std::move(node);
}

void MemoryPlatform::AddFolder(std::string_view path) { MakeFolders(Absolute(path)); }

// The target need not exist. Without an owner given, the link belongs to user_.
void MemoryPlatform::AddLink(std::string_view path, std::string_view target,
                             std::optional<std::uint32_t> owner) {
  const std::string absolute = Absolute(path);
  Node* folder = MakeFolders(ParentOf(absolute));
  if (folder == nullptr) return;
  auto node = std::make_unique<Node>();
  node->is_folder = false;
  node->link = LinkData{std::string(target), owner.value_or(user_)};
  folder->durable[NameOf(absolute)] = DurableName{nullptr, node->link};
  folder->children[NameOf(absolute)] = std::move(node);
}

void MemoryPlatform::AddSpecial(std::string_view path) {
  AddFile(path, "");
  // AddFile makes nothing where a file stands in the folder's place, so the node may be missing.
  if (Node* node = Find(Absolute(path)); node != nullptr && node->data) node->data->special = true;
}

bool MemoryPlatform::IsLink(std::string_view path) const {
  const Node* node = Find(Absolute(path));
  return node != nullptr && node->link.has_value();
}

// Walks the links with the program's own FollowLinks, fed from the tree, so tests follow links by
// the same rules as the real platform. The walk's status is dropped: Followed recognises a walk
// that did not finish by the link still standing at its end.
std::string MemoryPlatform::LinkEnd(const std::string& absolute) const {
  std::string path = absolute;
  (void)platform::FollowLinks(
      path, platform::LinkWalk{[this](const std::string& name, platform::LinkInfo& out) {
        // Cleared first, so a name that is missing or no link leaves nothing of the link before
        // it.
        out = platform::LinkInfo{};
        if (const Node* node = Find(Absolute(name)); node != nullptr && node->link) {
          out.is_link = true;
          out.target = node->link->target;
          out.owner = node->link->owner;
        }
        return Status();
      }});
  return Absolute(path);
}

// Two failures look different to callers: an empty string means that the links do not come to an
// end, while a path without a node means that they lead to nothing. Hence the checks for both
// wherever the result is used.
std::string MemoryPlatform::Followed(const std::string& absolute) const {
  const std::string end = LinkEnd(absolute);
  const Node* node = Find(end);
  return node != nullptr && node->link ? std::string() : end;
}

// Looks at the folders of the path only, not at its last name. With a file /a/f, "/a/f/x" is true;
// "/a/none/x" is false, as a missing folder is no file.
bool MemoryPlatform::ThroughFile(const std::string& absolute) const {
  const Node* node = root_.get();
  std::string on_the_way;
  for (const std::string& part : SplitNativePath(ParentOf(absolute))) {
    on_the_way += "/" + part;
    const auto it = node->children.find(part);
    if (it == node->children.end()) return false;
    node = it->second.get();
    if (node->link) {
      // The kernel follows a link on the way: one that leads nowhere is ENOENT, not ENOTDIR.
      const std::string end = Followed(on_the_way);
      const Node* led_to = end.empty() ? nullptr : Find(end);
      return led_to != nullptr && !led_to->is_folder;
    }
    if (!node->is_folder) return true;
  }
  return false;
}

// Turns a name without a node at its end into the error that the real calls give. `named` is the
// name asked for and `end` what Followed made of it. A link /l to /none/x gives kFileNotFound,
// because the folder of /l itself exists.
Status MemoryPlatform::Unreachable(const std::string& named, const std::string& end) const {
  if (end.empty()) return platform::kGeneralFailure;     // ELOOP
  if (ThroughFile(end)) return platform::kPathNotFound;  // ENOTDIR
  // ENOENT, which the POSIX platform counts by the folder of the name itself.
  const Node* folder = Find(ParentOf(named));
  return folder != nullptr && folder->is_folder ? platform::kFileNotFound : platform::kPathNotFound;
}

// A file's flag lies in its shared data and so holds for all its names; a folder's lies in its
// node and guards the making and removing of names in it.
void MemoryPlatform::SetReadOnly(std::string_view path, bool read_only) {
  Node* node = Find(Followed(Absolute(path)));
  if (node != nullptr && node->data) node->data->read_only = read_only;
  if (node != nullptr && node->is_folder) node->read_only = read_only;
}

void MemoryPlatform::SetReadableByEveryone(std::string_view path, bool readable) {
  Node* node = Find(Followed(Absolute(path)));
  if (node != nullptr && node->data) node->data->readable_by_everyone = readable;
}

// A link that leads nowhere exists too, as no link is followed.
bool MemoryPlatform::Exists(std::string_view path) const { return Find(Absolute(path)) != nullptr; }

// Asks about the name itself: a link to a folder is not a folder here.
bool MemoryPlatform::IsFolder(std::string_view path) const {
  const Node* node = Find(Absolute(path));
  return node != nullptr && node->is_folder;
}

std::string MemoryPlatform::Contents(std::string_view path) const {
  const Node* node = Find(Followed(Absolute(path)));
  // A missing file and an empty one both give an empty string; Exists tells them apart.
  return (node != nullptr && node->data) ? node->data->bytes : std::string();
}

// Walks the whole tree, since data does not know its names. Symbolic links have no data and do not
// count, and a removed file that is still open has 0 names.
std::size_t MemoryPlatform::NamesOf(const FileData* data) const {
  std::size_t names = 0;
  std::function<void(const Node&)> walk = [&](const Node& folder) {
    for (const auto& [name, child] : folder.children) {
      if (child->is_folder) {
        walk(*child);
      } else if (child->data && child->data.get() == data) {
        ++names;
      }
    }
  };
  walk(*root_);
  return names;
}

std::size_t MemoryPlatform::LinkCount(std::string_view path) const {
  const Node* node = Find(Absolute(path));
  return (node != nullptr && node->data) ? NamesOf(node->data.get()) : 0;
}

bool MemoryPlatform::SameFile(std::string_view a, std::string_view b) const {
  const Node* first = Find(Absolute(a));
  const Node* second = Find(Absolute(b));
  // Without the test of `data`, two folders would pass as one file, both having null there.
  return first != nullptr && second != nullptr && first->data && first->data == second->data;
}

// Symbolic links are listed along with the files; folders show only through what is in them.
std::vector<std::string> MemoryPlatform::FilePaths() const {
  std::vector<std::string> out;
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& folder,
                                                                  const std::string& path) {
    for (const auto& [name, child] : folder.children) {
      if (child->is_folder) {
        walk(*child, path + "/" + name);
      } else {
        out.push_back(path + "/" + name);
      }
    }
  };
  walk(*root_, "");
  // The walk's order is not that of whole paths: folder "a" is walked before the name "a.b", yet
  // "/a.b" sorts before "/a/x", as '.' comes before '/'.
  std::sort(out.begin(), out.end());
  return out;
}

// A relative path starts from the current folder set before. Nothing checks that the folder
// exists.
void MemoryPlatform::SetCurrentFolder(std::string path) { current_ = Absolute(path); }
void MemoryPlatform::SetProgramPath(std::string path) { program_ = std::move(path); }

// Goes for files created and handles opened from now on.
void MemoryPlatform::SetClock(platform::TimeOfDay time, platform::CalendarDate date) {
  clock_ = time;
  today_ = date;
}

// Kept in the lock table, so that a lock's Retake can reach it without the platform.
void MemoryPlatform::OnLockWait(std::function<void(const std::string&)> hook) {
  locks_->wait_hook = std::move(hook);
}

void MemoryPlatform::RefuseLocks(bool refuse) { refuse_locks_ = refuse; }

// TakeLock compares with the path at the end of the links, so this takes the file's own path and
// not that of a link to it.
void MemoryPlatform::RefuseLocksOf(std::string_view path) { refused_locks_.insert(Absolute(path)); }

void MemoryPlatform::StartProcess(std::uint64_t id) { processes_.insert(id); }
void MemoryPlatform::EndProcess(std::uint64_t id) { processes_.erase(id); }

// Our own process is never gone; another is gone unless StartProcess named it and EndProcess has
// not taken it back.
bool MemoryPlatform::ProcessGone(std::uint64_t id) {
  return id != process_.id && processes_.count(id) == 0;
}

void MemoryPlatform::OnPause(std::function<bool()> hook) { pause_hook_ = std::move(hook); }

// No time really passes: the pause is added up for the test to look at. The hook may change the
// scene meanwhile and decides the result, which is true without one.
bool MemoryPlatform::Pause(std::chrono::milliseconds time) {
  paused_ += time;
  return pause_hook_ ? pause_hook_() : true;
}

// Locks are held under the path where the links end, and none is followed here, so this is to be
// asked by the file's own path.
bool MemoryPlatform::IsLocked(std::string_view path) const {
  return locks_->held.count(Absolute(path)) != 0;
}

bool MemoryPlatform::IsNameLocked(std::string_view path) const {
  // Here links are followed, as they were when the lock was taken.
  return locks_->held.count(NameLockKey(Followed(Absolute(path)))) != 0;
}

const std::vector<std::string>& MemoryPlatform::LockEvents() const { return locks_->events; }

// `n` is compared with the running count since the platform was made, not counted from this call.
// The one operation fails and the next ones go on; 0 fails none.
void MemoryPlatform::FailOperation(std::uint64_t n, Status error) {
  fail_at_ = n;
  fail_at_error_ = error;
}

// Lasts until ClearFailures, for each operation that names this path. A handle is matched by the
// path it was opened by.
void MemoryPlatform::FailPath(std::string_view path, Status error) {
  fail_paths_[Absolute(path)] = error;
}

// Meets the handle calls that are checked as writes: WriteAt, CopyFrom and Truncate.
void MemoryPlatform::FailWrites(Status error) { fail_writes_ = error; }
void MemoryPlatform::FailLinks(Status error) { fail_links_ = error; }

// Counts writes of bytes, not operations: CountWrite keeps a number of its own for this.
void MemoryPlatform::ShortenWrite(std::uint64_t n, ShortWrite shape, Status error) {
  short_write_at_ = n;
  short_write_ = shape;
  short_write_error_ = error;
}

// The counts of operations and writes run on, and refused locks and a power cut stay in force.
void MemoryPlatform::ClearFailures() {
  fail_at_ = 0;
  fail_at_error_ = platform::kOk;
  fail_paths_.clear();
  fail_writes_ = platform::kOk;
  fail_links_ = platform::kOk;
  short_write_at_ = 0;
}

void MemoryPlatform::CutPowerAfter(std::uint64_t n) { cut_after_ = n; }

void MemoryPlatform::CutPower() {
  // Set first and not taken back: from here on Count fails every operation, while a test can still
  // look at what is left through Contents and its like.
  power_cut_ = true;
  std::function<void(Node&)> restore = [&](Node& folder) {
    // Files and links go, and folders stay with their own contents restored. Then the names of the
    // last folder sync come back, so a new file without SyncFolder is lost, and one renamed or
    // removed without it is back under its old name.
    for (auto it = folder.children.begin(); it != folder.children.end();) {
      if (it->second->is_folder) {
        restore(*it->second);
        ++it;
      } else {
        it = folder.children.erase(it);
      }
    }
    for (const auto& [name, durable] : folder.durable) {
      auto node = std::make_unique<Node>();
      node->is_folder = false;
      node->data = durable.data;
      node->link = durable.link;
      // The bytes fall back to the last Sync. A file whose folder was synced but which never was
      // itself comes back empty.
      if (node->data) node->data->bytes = node->data->durable;
      folder.children[name] = std::move(node);
    }
  };
  restore(*root_);
}

// Each counted call passes here once, before it does anything. The order of the checks decides
// which error wins: power, then the numbered failure, then the path's, then that of writes.
Status MemoryPlatform::Count(const std::string& path, bool is_write) {
  // Compared before counting: CutPowerAfter(3) lets operations 1 to 3 through, and the fourth
  // finds the power gone.
  if (!power_cut_ && cut_after_ != 0 && operations_ == cut_after_) CutPower();
  if (power_cut_) return platform::kGeneralFailure;
  // A failing operation is counted as well, so later numbers do not shift.
  ++operations_;
  if (fail_at_ != 0 && operations_ == fail_at_) return fail_at_error_;
  if (const auto it = fail_paths_.find(path); it != fail_paths_.end()) return it->second;
  if (is_write && fail_writes_ != platform::kOk) return fail_writes_;
  return platform::kOk;
}

// Looks up the failure without counting, for a second path within one operation.
Status MemoryPlatform::PathFailure(const std::string& absolute) const {
  const auto it = fail_paths_.find(absolute);
  return it == fail_paths_.end() ? Status() : it->second;
}

// Lowers `length` to what the write may still take and returns the error that goes with it; a
// write that is not the chosen one is left whole.
Status MemoryPlatform::CountWrite(std::size_t& length) {
  ++writes_;
  if (short_write_at_ == 0 || writes_ != short_write_at_) return platform::kOk;
  constexpr std::size_t kBlock = 64 * 1024;
  std::size_t taken = 0;
  switch (short_write_) {
    case ShortWrite::kOneByte:
      taken = 1;
      break;
    case ShortWrite::kHalf:
      taken = length / 2;
      break;
    case ShortWrite::kBlockShort:
      // Of 100 KiB, 36 KiB are taken; a write of 64 KiB or less takes nothing.
      taken = length > kBlock ? length - kBlock : 0;
      break;
  }
  // At least one byte is missing, or the write would not be short: with kOneByte a write of 1 byte
  // takes 0. The test for 0 keeps `length - 1` from wrapping round.
  length = length == 0 ? 0 : std::min(taken, length - 1);
  return short_write_error_;
}

Status MemoryPlatform::ListFolder(const std::string& folder,
                                  std::vector<platform::NativeEntry>& out) {
  out.clear();
  const std::string absolute = Absolute(folder);
  if (const Status error = Count(absolute)) return error;
  // Noted before the folder is looked for, so a listing that fails for want of the folder shows
  // too.
  listed_.push_back(absolute);
  const Node* node = Find(absolute);
  if (node == nullptr || !node->is_folder) return platform::kPathNotFound;
  for (const auto& [name, child] : node->children) {
    // A link is listed as what it leads to (stat); one that leads nowhere by its name only, as
    // the POSIX platform lists every name: reading the entry fails.
    const Node* shown = child.get();
    if (child->link) {
      const std::string target = Followed(absolute + "/" + name);
      shown = target.empty() ? nullptr : Find(target);
    }
    platform::NativeEntry entry;
    entry.name = name;
    if (shown == nullptr) {
      entry.complete = false;
      out.push_back(std::move(entry));
      continue;
    }
    entry.is_folder = shown->is_folder;
    if (!shown->is_folder) {
      // The entry's size has 32 bits, so a larger file shows the largest value instead of a
      // wrapped one.
      entry.size = static_cast<std::uint32_t>(std::min<std::size_t>(
          shown->data->bytes.size(), std::numeric_limits<std::uint32_t>::max()));
      entry.date = shown->data->date;
    }
    out.push_back(std::move(entry));
  }
  return platform::kOk;
}

Status MemoryPlatform::Open(const std::string& path, platform::OpenMode mode,
                            std::unique_ptr<platform::FileHandle>& out) {
  out.reset();
  using platform::OpenMode;
  const std::string absolute = Absolute(path);
  // The whole opening is one operation, counted under the name asked for, before links are
  // followed. A failing path set for a link's end is thus not met by opening the link.
  if (const Status error = Count(absolute)) return error;
  if (mode == OpenMode::kReadRegular) {
    if (const Node* node = Find(absolute); node != nullptr && !node->is_folder) {
      // The name itself must be a regular file, so a link is refused even where it leads to one. A
      // node that is neither link nor folder has data.
      if (node->link || node->data->special) return platform::kNotRegular;
    }
    return OpenNode(absolute, OpenMode::kRead, out);
  }
  const std::string end = Followed(absolute);
  // As the POSIX platform looks at what the name leads to first, but for a new file's name: a
  // FIFO, socket or device is never opened, and a folder or read-only file not for writing.
  if (const Node* node = end.empty() ? nullptr : Find(end);
      node != nullptr && mode != OpenMode::kCreateNew) {
    if (node->data && node->data->special) return platform::kAccessDenied;
    if (mode != OpenMode::kRead && node->is_folder) return platform::FolderFailure(absolute);
    // `data` is there: Followed does not end on a link, and the line before has dealt with
    // folders.
    if (mode != OpenMode::kRead && node->data->read_only) return platform::kAccessDenied;
  }
  // A name to be created is never reached through a link (O_NOFOLLOW); others follow it.
  const bool no_follow =
      mode == OpenMode::kCreate || mode == OpenMode::kAppend || mode == OpenMode::kCreateNew;
  if (const Node* node = Find(absolute); node != nullptr && node->link) {
    if (no_follow) return platform::kGeneralFailure;
    // Must come before OpenNode, which would get an empty path or tell of the link's end and not
    // of the name asked for.
    if (end.empty() || Find(end) == nullptr) return Unreachable(absolute, end);
  }
  // A failure is told of the name asked, as the POSIX platform tells it, not of the link's end.
  Status error = OpenNode(no_follow ? absolute : end, mode, out);
  // Only a failure that carries a path needs the name put right.
  if (!error.path().empty()) return std::move(error).About(absolute);
  return error;
}

// Not counted, so that the program's looks at links do not shift the numbers of the operations a
// test wants to fail.
Status MemoryPlatform::ReadLink(const std::string& path, platform::LinkInfo& out) {
  out = platform::LinkInfo{};
  const std::string absolute = Absolute(path);
  const Node* node = Find(absolute);
  // As lstat: a missing name is no link; a file where a folder on the way should be is ENOTDIR.
  if (node == nullptr) return ThroughFile(absolute) ? platform::kPathNotFound : platform::kOk;
  if (!node->link) return platform::kOk;
  out.is_link = true;
  out.target = node->link->target;
  out.owner = node->link->owner;
  return platform::kOk;
}

// The last step of Open, on a path whose links are already dealt with: it counts nothing and
// follows nothing. A node that gets past the first checks is a regular entry with data, since Open
// passes on no link.
Status MemoryPlatform::OpenNode(const std::string& absolute, platform::OpenMode mode,
                                std::unique_ptr<platform::FileHandle>& out) {
  if (absolute == "/") return platform::kAccessDenied;
  Node* folder = Find(ParentOf(absolute));
  if (folder == nullptr || !folder->is_folder) return platform::kPathNotFound;
  const auto it = folder->children.find(NameOf(absolute));
  Node* node = it == folder->children.end() ? nullptr : it->second.get();
  // Asked before the kind of the node: an existing folder too fails the creation as a taken name.
  if (node != nullptr && mode == platform::OpenMode::kCreateNew) {
    return platform::kGeneralFailure;  // the name exists (O_EXCL)
  }
  if (node != nullptr && node->is_folder) return platform::FolderFailure(absolute);
  const platform::DosDate today{today_.year, today_.month, today_.day};
  using platform::OpenMode;
  const bool creates =
      mode == OpenMode::kCreate || mode == OpenMode::kAppend || mode == OpenMode::kCreateNew;
  if (node == nullptr) {
    if (!creates) return platform::kFileNotFound;
    // Making a name changes the folder, so the folder must be writable; opening an existing file
    // does not need that.
    if (folder->read_only) return platform::kAccessDenied;
    auto created = std::make_unique<Node>();
    created->is_folder = false;
    // Nothing of the new file is durable yet: its bytes wait for Sync and its name for SyncFolder.
    created->data = std::make_shared<FileData>(FileData{{}, today, false, false, {}, false});
    // The pointer stays good after the move below, which hands over the node without copying it.
    node = created.get();
    folder->children[NameOf(absolute)] = std::move(created);
  } else if (mode != OpenMode::kRead && node->data->read_only) {
    return platform::kAccessDenied;
  } else if (mode == OpenMode::kCreate) {
    // The durable bytes stay, so a power cut before the next Sync brings the old contents back.
    // Other modes leave the contents and the date alone.
    node->data->bytes.clear();
    node->data->date = today;
  }
  out = std::make_unique<MemoryHandle>(*this, absolute, node->data, mode != OpenMode::kRead,
                                       mode == OpenMode::kAppend, today_);
  // Lists what was really opened; attempts that failed are not in it.
  opened_.push_back(absolute);
  return platform::kOk;
}

// For calls with two names: one operation, in which the path failure of either name counts. The
// source's error comes first.
Status MemoryPlatform::CountPair(const std::string& source, const std::string& target) {
  const Status error = Count(source);
  if (const auto it = fail_paths_.find(target); error == platform::kOk && it != fail_paths_.end()) {
    return it->second;
  }
  return error;
}

// In the POSIX platform's order: what `to` leads to is looked at first, then rename(2) checks
// the names.
Status MemoryPlatform::Rename(const std::string& from, const std::string& to) {
  // Works on the names themselves, so a link is moved as a link. Only the look at what the target
  // leads to follows links.
  const std::string source = Absolute(from);
  const std::string target = Absolute(to);
  Status error = CountPair(source, target);
  if (error != platform::kOk) return error;
  Node* source_folder = Find(ParentOf(source));
  const bool source_folder_ok = source_folder != nullptr && source_folder->is_folder;
  // Where the source has no folder this is a placeholder; `it` is used only once `moving` shows
  // that it points at an entry.
  const auto it = source_folder_ok ? source_folder->children.find(NameOf(source))
                                   : std::map<std::string, std::unique_ptr<Node>>::iterator();
  Node* moving =
      source_folder_ok && it != source_folder->children.end() ? it->second.get() : nullptr;
  const std::string end = Followed(target);
  if (const Node* replaced = end.empty() ? nullptr : Find(end);
      replaced != nullptr && replaced->data) {
    // Asked before the source: a read-only target gives kAccessDenied even where there is nothing
    // to move.
    if (replaced->data->special || replaced->data->read_only) return platform::kAccessDenied;
    if (moving == nullptr) {
      return source_folder_ok ? platform::kFileNotFound : platform::kPathNotFound;
    }
    if (moving->data == replaced->data) {
      // Two names of one file: only the target's stays.
      if (source == target) return platform::kOk;
      if (source_folder->read_only) return platform::kAccessDenied;
      source_folder->children.erase(it);
      return platform::kOk;
    }
    // A file with one name takes the replaced file's permissions; one with others keeps its own.
    if (moving->data && NamesOf(moving->data.get()) == 1) {
      // The flag lies in the shared data, so setting it on a file with other names would change it
      // for them too.
      moving->data->read_only = replaced->data->read_only;
    }
  }
  Node* target_folder = Find(ParentOf(target));
  if (!source_folder_ok || target_folder == nullptr || !target_folder->is_folder) {
    return platform::kPathNotFound;
  }
  if (moving == nullptr || source == "/") return platform::kFileNotFound;
  if (source == target) return platform::kOk;
  // Into itself (EINVAL), or onto a folder it lies in (ENOTEMPTY).
  if (target.starts_with(source + "/") || source.starts_with(target + "/")) {
    // The slash added to the paths keeps "/ab" from passing as something inside "/a".
    return platform::kGeneralFailure;
  }
  if (source_folder->read_only || target_folder->read_only) return platform::kAccessDenied;
  // A folder takes the place of an empty folder or of nothing; a file never that of a folder
  // (EISDIR, told of the file moved), a folder never that of a file (ENOTDIR).
  const Node* existing = Find(target);
  // Links are not followed here: a link under the target's name is itself replaced, and its end
  // stays untouched.
  if (existing != nullptr && existing->is_folder) {
    if (!moving->is_folder) return platform::FolderFailure(source);
  } else if (existing != nullptr && moving->is_folder) {
    return platform::kPathNotFound;
  }
  // A folder moved to another folder has its ".." rewritten: it must be writable itself. The
  // kernel asks that before it looks into a folder replaced.
  if (moving->is_folder && moving->read_only && source_folder != target_folder) {
    return platform::kAccessDenied;
  }
  if (existing != nullptr && existing->is_folder && !existing->children.empty()) {
    return platform::kGeneralFailure;
  }
  // The node leaves its old slot before the target's is filled, which also works when both are in
  // one folder. A replaced file lives on while handles or other names hold it. The durable names
  // do not change: that takes SyncFolder on both folders.
  std::unique_ptr<Node> taken = std::move(it->second);
  source_folder->children.erase(it);
  target_folder->children[NameOf(target)] = std::move(taken);
  return platform::kOk;
}

// Removes a name and not what a link leads to. As on POSIX the folder must be writable, while the
// file's own read-only flag does not matter. Folders are refused.
Status MemoryPlatform::Remove(const std::string& path) {
  const std::string absolute = Absolute(path);
  if (const Status error = Count(absolute)) return error;
  Node* folder = Find(ParentOf(absolute));
  if (folder == nullptr || !folder->is_folder) return platform::kPathNotFound;
  const auto it = folder->children.find(NameOf(absolute));
  if (absolute == "/" || it == folder->children.end()) return platform::kFileNotFound;
  if (it->second->is_folder || folder->read_only) return platform::kAccessDenied;
  // The durable name stays, so a power cut before SyncFolder brings the file back.
  folder->children.erase(it);
  return platform::kOk;
}

// Both follow links, as stat does.
Status MemoryPlatform::CheckWrite(const std::string& path) {
  // A question beforehand, not an operation: it is not counted.
  const std::string named = Absolute(path);
  const std::string absolute = Followed(named);
  const Node* node = absolute.empty() ? nullptr : Find(absolute);
  if (node == nullptr) return Unreachable(named, absolute);
  // Looked up under the path where the links end, so a link to a failing file reports that
  // failure.
  if (const auto it = fail_paths_.find(absolute); it != fail_paths_.end()) return it->second;
  if (node->data && node->data->special) return platform::kAccessDenied;  // as Open gives
  const bool read_only = node->data ? node->data->read_only : node->read_only;
  return read_only ? platform::kAccessDenied : platform::kOk;
}

Status MemoryPlatform::ReadableByEveryone(const std::string& path, bool& out) {
  out = false;
  const std::string named = Absolute(path);
  const std::string absolute = Followed(named);
  const Node* node = absolute.empty() ? nullptr : Find(absolute);
  if (node == nullptr) return Unreachable(named, absolute);
  // A folder gives false and no error, having no data.
  out = node->data && node->data->readable_by_everyone;
  return platform::kOk;
}

Status MemoryPlatform::ReadEntry(const std::string& folder, platform::NativeEntry& entry) {
  // In the root the folder already is the slash.
  const std::string named = Absolute(folder == "/" ? "/" + entry.name : folder + "/" + entry.name);
  const std::string absolute = Followed(named);
  const Node* node = absolute.empty() ? nullptr : Find(absolute);
  if (node == nullptr) return Unreachable(named, absolute);
  entry.is_folder = node->is_folder;
  // The entry comes in with a listing's values, so a folder must not keep a size from before. When
  // the name cannot be read, the entry is left as it came.
  entry.size = 0;
  if (node->data) {
    entry.size = static_cast<std::uint32_t>(
        std::min<std::size_t>(node->data->bytes.size(), std::numeric_limits<std::uint32_t>::max()));
    entry.date = node->data->date;
  }
  entry.complete = true;
  return platform::kOk;
}

// In linkat(2)'s order: the existing name, the new one's folder, the new name, permission, and
// last whether the file can have another name (a folder cannot).
Status MemoryPlatform::Link(const std::string& existing, const std::string& name) {
  const std::string source = Absolute(existing);
  const std::string target = Absolute(name);
  Status error = CountPair(source, target);
  // Set by FailLinks, and gives way to a failure of the operation or of a path.
  if (error == platform::kOk) error = fail_links_;
  if (error != platform::kOk) return error;
  Node* source_folder = Find(ParentOf(source));
  Node* target_folder = Find(ParentOf(target));
  const bool target_folder_ok = target_folder != nullptr && target_folder->is_folder;
  if (source_folder == nullptr || !source_folder->is_folder) return platform::kPathNotFound;
  const auto it = source_folder->children.find(NameOf(source));
  if (source == "/" || it == source_folder->children.end()) {
    return target_folder_ok ? platform::kFileNotFound : platform::kPathNotFound;
  }
  if (!target_folder_ok) return platform::kPathNotFound;
  // Any entry blocks the name, even a link that leads nowhere: a new name never replaces one.
  if (target_folder->children.count(NameOf(target)) != 0) return platform::kGeneralFailure;
  if (target_folder->read_only) return platform::kAccessDenied;
  if (it->second->is_folder) return platform::kCannotLink;  // EPERM
  auto node = std::make_unique<Node>();
  node->is_folder = false;
  // The same data and not a copy: from here on both names show one file, and LinkCount counts them
  // both.
  node->data = it->second->data;
  node->link = it->second->link;  // a symbolic link is given the name itself
  target_folder->children[NameOf(target)] = std::move(node);
  return platform::kOk;
}

// Makes the folder's present names durable, as fsync on a folder does. The bytes of its files are
// not included: each file needs its own Sync.
Status MemoryPlatform::SyncFolder(const std::string& folder) {
  const std::string absolute = Absolute(folder);
  if (const Status error = Count(absolute)) return error;
  synced_.push_back(absolute);
  Node* node = Find(absolute);
  if (node == nullptr || !node->is_folder) return platform::kPathNotFound;
  // Emptied first, so that names removed or renamed away do not come back after a power cut.
  node->durable.clear();
  for (const auto& [name, child] : node->children) {
    if (!child->is_folder) node->durable[name] = DurableName{child->data, child->link};
  }
  return platform::kOk;
}

Status MemoryPlatform::Lock(const std::string& path, std::chrono::milliseconds wait,
                            std::unique_ptr<platform::HeldLock>& out, platform::LockKind kind) {
  // Every lock of a file holds its flock, which excludes every other's: the kinds differ only in
  // whose record locks they exclude too, and no other program takes one here.
  const Status error = TakeLock(path, false, wait, out);
  // Noted only when the lock was really taken.
  if (error.ok() && kind == platform::LockKind::kEveryProgram) {
    every_program_locks_.push_back(Followed(Absolute(path)));
  }
  return error;
}

// Has a key of its own, so the lock of a name and that of its file can be held at once without
// excluding each other.
Status MemoryPlatform::LockName(const std::string& path, std::chrono::milliseconds wait,
                                std::unique_ptr<platform::HeldLock>& out) {
  return TakeLock(path, true, wait, out);
}

// The common part of both kinds. The file must exist, and the lock goes by the path at the end of
// the links, so a link and its target compete for one lock.
Status MemoryPlatform::TakeLock(const std::string& path, bool of_name,
                                std::chrono::milliseconds wait,
                                std::unique_ptr<platform::HeldLock>& out) {
  out.reset();
  const std::string absolute = Absolute(path);
  if (const Status error = Count(absolute)) return error;
  // As the POSIX platform opens it: what the name leads to.
  const std::string target = Followed(absolute);
  if (target.empty() || Find(target) == nullptr) return Unreachable(absolute, target);
  if (refuse_locks_ || refused_locks_.count(target) != 0 || (of_name && refuse_name_locks_)) {
    return platform::kNoLocks;
  }
  const std::string key = of_name ? NameLockKey(target) : target;
  if (locks_->held.count(key) != 0) {
    // Stands for the whole wait: the hook runs once, and a test may release the lock in it.
    // Without a wait, a held lock is refused at once.
    if (wait.count() > 0 && locks_->wait_hook) locks_->wait_hook(target);
    if (locks_->held.count(key) != 0) return platform::kSharingViolation;
  }
  out = std::make_unique<MemoryLock>(locks_, key);
  return platform::kOk;
}

Status MemoryPlatform::FolderKeyOf(const std::string& folder, platform::FolderKey& out) {
  const std::string absolute = Absolute(folder);
  if (const Status error = Count(absolute)) return error;
  const std::string followed = Followed(absolute);
  const Node* node = followed.empty() ? nullptr : Find(followed);
  if (node == nullptr || !node->is_folder) return platform::kPathNotFound;
  // One folder gives one key by whatever link or spelling it is reached, so the caller can tell
  // that two paths mean the same folder.
  out = {0, node->number};
  return platform::kOk;
}

}  // namespace zandrel::testing
