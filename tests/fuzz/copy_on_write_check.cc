// One script of file operations runs step by step on a copy-on-write platform over an
// in-memory file system and directly on a second in-memory file system holding the same tree.
// What must hold:
// - every step answers the same on both: error numbers, bytes read and copied, sizes,
//   listings, links;
// - at the end both show the same files: names, sizes, dates, bytes, permissions, links;
// - the file system below the layer is as it was: bytes, names, permissions, links.
// Where the two may differ by design, the script leaves the case out (see Excluded) or compares
// less (locks).
#include "fuzz/copy_on_write_check.h"

#include <memory>
#include <optional>
#include <string>

#include "fuzz/file_script.h"
#include "platform/copy_on_write_platform.h"
#include "support/memory_platform.h"

namespace zandrel::testing {
namespace {

using file_script::Bytes;
using file_script::Side;
using file_script::Step;
using file_script::View;
using platform::CopyOnWritePlatform;
using platform::FileHandle;
using platform::Status;

constexpr platform::CalendarDate kToday = {2026, 12, 24, 4};

void BuildTree(Bytes& in, MemoryPlatform& fs) {
  fs.SetClock({12, 0, 0}, kToday);
  file_script::MemoryTree tree(fs);
  file_script::BuildTree(in, tree);
}

// The file system below as it stands, with what only the in-memory one tells: every name,
// links not followed, and how many names each file has.
std::string Snapshot(MemoryPlatform& fs) {
  std::string snapshot = View(fs);
  for (const std::string& path : fs.FilePaths()) {
    snapshot +=
        path + (fs.IsLink(path) ? " link" : " names " + to_string(fs.LinkCount(path))) + "\n";
  }
  return snapshot;
}

// What stands at a name, links not followed.
enum class Kind { kNothing, kFile, kFolder, kLink, kSpecial };

Kind KindAt(MemoryPlatform& fs, const std::string& path) {
  if (fs.IsLink(path)) return Kind::kLink;
  if (!fs.Exists(path)) return Kind::kNothing;
  if (fs.IsFolder(path)) return Kind::kFolder;
  std::unique_ptr<FileHandle> file;
  const Status error = fs.Open(path, platform::OpenMode::kReadRegular, file);
  if (file) file->Close();
  return error == platform::kNotRegular ? Kind::kSpecial : Kind::kFile;
}

// The cases the layer answers otherwise by design, all of which the program never meets: it
// renames only files it made, onto names whose links it has followed, and gives a second name
// only to a file whose links it has followed (a link is a name the layer holds no copy of, a
// FIFO is no file the layer can copy, a folder it never moves).
bool Excluded(const Step& step, MemoryPlatform& direct) {
  switch (step.op) {
    case 11: {  // Rename
      const Kind from = KindAt(direct, step.Path());
      return (from != Kind::kNothing && from != Kind::kFile) ||
             KindAt(direct, step.SecondPath()) == Kind::kLink;
    }
    case 15: {  // Link
      const Kind existing = KindAt(direct, step.Path());
      return existing == Kind::kLink || existing == Kind::kSpecial;
    }
    default:
      return false;
  }
}

std::string Differs(const std::string& what, const std::string& direct, const std::string& layer) {
  return file_script::Differs(what, direct, layer, "directly", "through the layer");
}

std::string LineDiffers(const std::string& what, const std::string& direct,
                        const std::string& layer) {
  return file_script::LineDiffers(what, direct, layer, "directly", "through the layer");
}

}  // namespace

std::string CheckCopyOnWrite(std::string_view input) {
  MemoryPlatform direct;
  MemoryPlatform below;
  MemoryPlatform original;
  {
    Bytes tree(input);
    BuildTree(tree, direct);
  }
  {
    Bytes tree(input);
    BuildTree(tree, original);
  }
  Bytes in(input);
  BuildTree(in, below);
  const std::string before = Snapshot(original);
  CopyOnWritePlatform layer(below);

  Side on_direct(direct);
  Side on_layer(layer);
  for (std::size_t serial = 1;; ++serial) {
    const std::optional<Step> step = file_script::NextStep(in, serial);
    if (!step) break;
    if (Excluded(*step, direct)) continue;
    const std::string want = on_direct.Run(*step);
    const std::string got = on_layer.Run(*step);
    if (got != want) return Differs(file_script::StepText(*step), want, got);
  }
  const std::string want = on_direct.CloseAll();
  const std::string got = on_layer.CloseAll();
  if (got != want) return Differs("closing", want, got);

  const std::string direct_view = View(direct);
  const std::string layer_view = View(layer);
  if (layer_view != direct_view) {
    return LineDiffers("the files at the end", direct_view, layer_view);
  }
  if (Snapshot(below) != before) {
    return LineDiffers("the file system below, before and after", before, Snapshot(below));
  }
  return "";
}

}  // namespace zandrel::testing
