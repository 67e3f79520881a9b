// The scripts of file operations that the platform targets share.
#include "fuzz/file_script.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/status_printer.h"

namespace zandrel::testing::file_script {
namespace {

using platform::DosDate;
using platform::FileHandle;
using platform::LinkInfo;
using platform::NativeEntry;
using platform::OpenMode;
using platform::Platform;
using platform::Status;

// The tree: these folders, each with these names, any of which may hold something.
constexpr std::array<const char*, 3> kFolders = {"/a", "/a/s", "/b"};
constexpr std::array<const char*, 4> kNames = {"n0", "n1", "n2", "n3"};
// What the steps name besides the tree's names: a name in a missing folder and two folders.
// None lies below a file: the program walks a path folder by folder.
constexpr std::array<const char*, 3> kOtherPaths = {"/m/n0", "/a/s", "/b"};
// Folders listed and synced, and names read in them. No link to a folder is named as a
// folder: the program walks a path folder by folder.
constexpr std::array<const char*, 5> kListed = {"/", "/a", "/a/s", "/b", "/m"};
constexpr std::array<const char*, 6> kEntryNames = {"n0", "n1", "n2", "n3", "s", "x"};

// Sizes, offsets and lengths around the layer's 64 KiB pages.
constexpr std::array<std::size_t, 8> kSizes = {0, 1, 5, 100, 65535, 65536, 65537, 140000};
constexpr std::array<std::uint64_t, 16> kOffsets = {0,      1,      3,      100,    4095,   65535,
                                                    65536,  65537,  100000, 131071, 131072, 131073,
                                                    140000, 150000, 196608, 200000};
constexpr std::array<std::size_t, 8> kReadLengths = {0, 1, 2, 13, 100, 4096, 65536, 70000};
constexpr std::array<std::size_t, 8> kWriteLengths = {1, 2, 13, 100, 4096, 65536, 70000, 131073};
constexpr std::array<std::uint64_t, 8> kCopyLengths = {0,     1,     100,    65535,
                                                       65536, 70000, 131073, 1 << 20};
constexpr std::uint32_t kOtherUser = 4242;

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> StepPaths() {
  std::vector<std::string> paths;
  for (const char* folder : kFolders) {
    for (const char* name : kNames) paths.push_back(std::string(folder) + "/" + name);
  }
  paths.insert(paths.end(), kOtherPaths.begin(), kOtherPaths.end());
  return paths;
}

const std::vector<std::string>& Paths() {
  static const std::vector<std::string> paths = StepPaths();
  return paths;
}

// Bytes that differ from offset to offset and from seed to seed, so that a misplaced byte shows.
std::string Pattern(std::size_t length, unsigned seed) {
  constexpr std::size_t kLongest = 140000;
  static const std::string noise = [] {
    std::string bytes(kLongest + 256 * 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
  }();
  return noise.substr((seed % 256) * 7, std::min(length, kLongest));
}

}  // namespace

// No name below has a second one (a hard link): the layer cannot see which names below share a
// file, and the run writes none in place that has.
void BuildTree(Bytes& in, TreeMaker& maker, const TreeChoices& choices) {
  for (const char* folder : kFolders) maker.AddFolder(folder);
  for (const char* folder : kFolders) {
    for (const char* name : kNames) {
      const std::string path = std::string(folder) + "/" + name;
      const unsigned kind = in.Next() % 8;
      if (kind == 2 || kind == 3 || kind == 4) {
        const std::size_t size = kSizes[in.Next() % kSizes.size()];
        const unsigned seed = in.Next();
        const DosDate date{static_cast<int>(1990 + seed % 30), static_cast<int>(1 + seed % 12), 1};
        maker.AddFile(path, Pattern(size, seed), date);
        if (kind == 4) maker.SetReadOnly(path);
      } else if (kind == 5 || kind == 6) {
        // Beside the link, one folder up, or absolute; to any name of the script.
        const unsigned choice = in.Next();
        const std::string& target = Paths()[choice % Paths().size()];
        std::string text = target;
        if ((choice & 0x40) != 0 && ParentOf(target) == folder) {
          text = target.substr(target.find_last_of('/') + 1);
        } else if ((choice & 0x40) != 0 && ParentOf(folder) == ParentOf(target)) {
          text = "../" + target.substr(target.find_last_of('/') + 1);
        }
        std::optional<std::uint32_t> owner;
        if ((choice & 0x80) != 0 && choices.others_links) owner = kOtherUser;
        maker.AddLink(path, text, owner);
      } else if (kind == 7 && choices.specials) {
        maker.AddSpecial(path);
      }
    }
  }
  const unsigned flags = in.Next();
  if (!choices.read_only_folders) return;
  if ((flags & 1) != 0) maker.SetReadOnly("/b");
  if ((flags & 2) != 0) maker.SetReadOnly("/a/s");
}

const std::array<const char*, 3>& Folders() { return kFolders; }

namespace {

std::string Hashed(std::string_view bytes) {
  return to_string(bytes.size()) + " bytes #" + to_string(std::hash<std::string_view>{}(bytes));
}

std::string EntryText(const NativeEntry& entry) {
  if (entry.is_folder) return entry.name + " folder";
  return entry.name + " " + to_string(entry.size) + " " + to_string(entry.date.year) + "-" +
         to_string(entry.date.month) + "-" + to_string(entry.date.day);
}

// A folder's entries as the program reads them: those given by name only read one by one, and
// left out where that fails.
Status Listing(Platform& fs, const std::string& folder, std::vector<NativeEntry>& out) {
  if (const Status error = fs.ListFolder(folder, out)) return error;
  std::erase_if(out, [&](NativeEntry& entry) {
    return !entry.complete && fs.ReadEntry(folder, entry) != platform::kOk;
  });
  std::sort(out.begin(), out.end(),
            [](const NativeEntry& a, const NativeEntry& b) { return a.name < b.name; });
  return platform::kOk;
}

std::string ListingText(Platform& fs, const std::string& folder) {
  std::vector<NativeEntry> entries;
  std::string text = "list " + to_string(Listing(fs, folder, entries));
  for (const NativeEntry& entry : entries) text += "; " + EntryText(entry);
  return text;
}

std::string LinkText(Platform& fs, const std::string& path) {
  LinkInfo link;
  const Status error = fs.ReadLink(path, link);
  std::string text = "readlink " + to_string(error.number());
  if (link.is_link) text += " -> " + link.target + " of " + to_string(link.owner);
  return text;
}

std::string ContentText(Platform& fs, const std::string& path) {
  std::unique_ptr<FileHandle> file;
  if (const Status error = fs.Open(path, OpenMode::kRead, file)) {
    return "open " + to_string(error.number());
  }
  std::uint64_t size = 0;
  Status error = file->GetSize(size);
  std::string bytes(size, '\0');
  std::size_t got = 0;
  if (error == platform::kOk) {
    error = file->ReadAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, got);
  }
  file->Close();
  return "read " + to_string(error.number()) + " " + Hashed(std::string_view(bytes).substr(0, got));
}

}  // namespace

std::string View(Platform& fs) {
  std::string view;
  const std::function<void(const std::string&)> walk = [&](const std::string& folder) {
    std::vector<NativeEntry> entries;
    view += folder + ": " + ListingText(fs, folder) + "\n";
    Listing(fs, folder, entries);
    for (const NativeEntry& entry : entries) {
      const std::string path = (folder == "/" ? "" : folder) + "/" + entry.name;
      LinkInfo link;
      fs.ReadLink(path, link);
      if (entry.is_folder && !link.is_link) {
        walk(path);
      } else if (!entry.is_folder) {
        view += path + ": write " + to_string(fs.CheckWrite(path)) + ", " + ContentText(fs, path) +
                "\n";
      }
    }
  };
  walk("/");
  for (const std::string& path : Paths()) view += path + ": " + LinkText(fs, path) + "\n";
  return view;
}

const std::string& Step::Path() const { return Paths()[a % Paths().size()]; }
const std::string& Step::SecondPath() const { return Paths()[b % Paths().size()]; }
std::string Step::Folder() const { return kListed[a % kListed.size()]; }

std::optional<Step> NextStep(Bytes& in, std::size_t serial) {
  if (in.empty() || serial > kMaxSteps) return std::nullopt;
  Step step;
  step.op = in.Next() % kOperations;
  step.a = in.Next();
  step.b = in.Next();
  step.c = in.Next();
  step.serial = serial;
  return step;
}

std::string Side::Answer(const Status& status) {
  failure_path_ = status.path();
  return to_string(status);
}

std::string Side::Run(const Step& step) {
  failure_path_.clear();
  std::unique_ptr<FileHandle>& file = handles_[step.Slot()];
  switch (step.op) {
    case 0:
    case 1: {
      const auto mode = static_cast<OpenMode>(step.c % 5);
      if (file) file->Close();
      return "open " + Answer(fs_.Open(step.SecondPath(), mode, file));
    }
    case 2:
      if (file) file->Close();
      return "open regular " +
             Answer(fs_.Open(step.SecondPath(), platform::OpenMode::kReadRegular, file));
    case 3: {
      if (!file) return "";
      std::string bytes(kReadLengths[step.c % kReadLengths.size()], '\0');
      std::size_t got = 0;
      const Status error =
          file->ReadAt(kOffsets[step.b % kOffsets.size()],
                       {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, got);
      return "read " + Answer(error) + " " + Hashed(std::string_view(bytes).substr(0, got));
    }
    case 4:
    case 5: {
      if (!file) return "";
      const std::string bytes =
          Pattern(kWriteLengths[step.c % kWriteLengths.size()], static_cast<unsigned>(step.serial));
      std::size_t written = 0;
      const Status error = file->WriteAt(
          kOffsets[step.b % kOffsets.size()],
          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, written);
      return "write " + Answer(error) + " " + to_string(written);
    }
    case 6: {
      if (!file) return "";
      std::uint64_t size = 0;
      const Status error = file->GetSize(size);
      return "size " + Answer(error) + " " + to_string(size);
    }
    case 7:
      if (!file) return "";
      return "truncate " + Answer(file->Truncate(kOffsets[step.b % kOffsets.size()]));
    case 8:
      if (!file) return "";
      // A sync reads neither b nor c: a copy is one with b odd, so that the inputs kept from
      // before the copy was a step run the scripts they ran then.
      if ((step.b & 1) != 0) return Copy(step, *file);
      return "sync " + Answer(file->Sync());
    case 9: {
      if (!file) return "";
      const Status error = file->Close();
      file.reset();
      return "close " + Answer(error);
    }
    case 10:
      return ListingText(fs_, step.Folder());
    case 11:
      return "rename " + Answer(fs_.Rename(step.Path(), step.SecondPath()));
    case 12: {
      NativeEntry entry;
      entry.name = kEntryNames[step.b % kEntryNames.size()];
      const Status error = fs_.ReadEntry(step.Folder(), entry);
      return "entry " + Answer(error) + (error == platform::kOk ? " " + EntryText(entry) : "");
    }
    case 13:
      return LinkText(fs_, step.Path());
    case 14:
      return "remove " + Answer(fs_.Remove(step.Path()));
    case 15:
      return "link " + Answer(fs_.Link(step.Path(), step.SecondPath()));
    case 16:
      return "clear " + Answer(fs_.ClearTemporaryName(step.Path()));
    case 17:
      return "check " + Answer(fs_.CheckWrite(step.Path()));
    case 18:
      return "sync folder " + Answer(fs_.SyncFolder(step.Folder()));
    case 19: {
      // A dry run takes no lock, so a lock holds nothing there: only whether it could be
      // taken is compared, and it is let go at once.
      std::unique_ptr<platform::HeldLock> lock;
      return "lock " +
             to_string(fs_.Lock((step.b & 1) != 0 ? step.Folder() : step.Path(), {}, lock));
    }
  }
  return "";
}

// A copy into `to` from the file open in the slot that b chooses: b and c choose the offsets
// and the length.
std::string Side::Copy(const Step& step, FileHandle& to) {
  const std::unique_ptr<FileHandle>& from = handles_[(step.b >> 1) % kHandles];
  if (!from) return "";
  const std::uint64_t at = kOffsets[(step.b >> 1) / kHandles % kOffsets.size()];
  std::uint64_t copied = 0;
  const Status error =
      to.CopyFrom(*from, kOffsets[step.c % kOffsets.size()],
                  kCopyLengths[step.c / kOffsets.size() % kCopyLengths.size()], at, copied);
  return "copy " + Answer(error) + " " + to_string(copied);
}

std::string Side::CloseAll() {
  std::string text;
  for (std::unique_ptr<FileHandle>& file : handles_) {
    if (file) text += "close " + Answer(file->Close()) + "; ";
    file.reset();
  }
  return text;
}

std::string StepText(const Step& step) {
  return "step " + to_string(step.serial) + " (op " + to_string(step.op) + " " + to_string(step.a) +
         " " + to_string(step.b) + " " + to_string(step.c) + ")";
}

std::string Differs(const std::string& what, const std::string& one, const std::string& other,
                    const std::string& one_name, const std::string& other_name) {
  return what + ": " + one_name + " \"" + one + "\", " + other_name + " \"" + other + "\"";
}

std::string LineDiffers(const std::string& what, const std::string& one, const std::string& other,
                        const std::string& one_name, const std::string& other_name) {
  const std::string& direct = one;
  const std::string& layer = other;
  std::size_t at = 0;
  while (at < direct.size() && at < layer.size() && direct[at] == layer[at]) ++at;
  const auto line = [at](const std::string& view) {
    const std::size_t start = view.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
    return view.substr(from, view.find('\n', from) - from);
  };
  return Differs(what, line(direct), line(layer), one_name, other_name);
}

}  // namespace zandrel::testing::file_script
