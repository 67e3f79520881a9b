// The scripts of file operations that the platform targets share: a tree of files chosen by
// the input, steps on names in and around it, and a view of everything a run can see of the
// files at the end. Each step's answer is text, so that two platforms' answers compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/memory_platform.h"

namespace zandrel::testing::file_script {

inline constexpr std::size_t kHandles = 3;
inline constexpr std::size_t kMaxSteps = 48;
inline constexpr unsigned kOperations = 20;

class Bytes {
 public:
  explicit Bytes(std::string_view input) : input_(input) {}
  bool empty() const { return pos_ >= input_.size(); }
  unsigned Next() { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_++]) : 0u; }

 private:
  std::string_view input_;
  std::size_t pos_ = 0;
};

// Where a tree is made: the in-memory file system, or files on a disk.
class TreeMaker {
 public:
  virtual ~TreeMaker() = default;
  virtual void AddFolder(const std::string& path) = 0;
  virtual void AddFile(const std::string& path, const std::string& bytes,
                       platform::DosDate date) = 0;
  virtual void SetReadOnly(const std::string& path) = 0;
  // `owner` empty: the program's user.
  virtual void AddLink(const std::string& path, const std::string& target,
                       std::optional<std::uint32_t> owner) = 0;
  virtual void AddSpecial(const std::string& path) = 0;
};

// The tree in the in-memory file system.
class MemoryTree : public TreeMaker {
 public:
  explicit MemoryTree(MemoryPlatform& fs) : fs_(fs) {}
  void AddFolder(const std::string& path) override { fs_.AddFolder(path); }
  void AddFile(const std::string& path, const std::string& bytes, platform::DosDate date) override {
    fs_.AddFile(path, bytes, date);
  }
  void SetReadOnly(const std::string& path) override { fs_.SetReadOnly(path); }
  void AddLink(const std::string& path, const std::string& target,
               std::optional<std::uint32_t> owner) override {
    fs_.AddLink(path, target, owner);
  }
  void AddSpecial(const std::string& path) override { fs_.AddSpecial(path); }

 private:
  MemoryPlatform& fs_;
};

// What a tree may hold besides files, folders and the user's own links. Leaving one out reads
// the same bytes of the input, so that an input chooses the same tree but for it.
struct TreeChoices {
  bool specials = true;
  bool others_links = true;
  bool read_only_folders = true;
};

// The tree as the input chooses it.
void BuildTree(Bytes& in, TreeMaker& maker, const TreeChoices& choices = {});

// The tree's folders, each made before the names in it.
const std::array<const char*, 3>& Folders();

struct Step {
  unsigned op = 0;
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  std::size_t serial = 0;

  const std::string& Path() const;
  const std::string& SecondPath() const;
  std::string Folder() const;
  std::size_t Slot() const { return a % kHandles; }
};

// The next step of the script; none when the input is used up.
std::optional<Step> NextStep(Bytes& in, std::size_t serial);

// One side of a comparison: a platform and the files open on it.
class Side {
 public:
  explicit Side(platform::Platform& fs) : fs_(fs) {}

  std::string Run(const Step& step);
  std::string CloseAll();
  // The path of the last failure the side was given, "" after a success.
  const std::string& FailurePath() const { return failure_path_; }

 private:
  std::string Copy(const Step& step, platform::FileHandle& to);
  std::string Answer(const platform::Status& status);

  platform::Platform& fs_;
  std::array<std::unique_ptr<platform::FileHandle>, kHandles> handles_;
  std::string failure_path_;
};

// Everything a run can see of the files: every folder's listing, each file's bytes and whether
// it can be written, and what stands at every name of the script.
std::string View(platform::Platform& fs);

std::string StepText(const Step& step);
std::string Differs(const std::string& what, const std::string& one, const std::string& other,
                    const std::string& one_name, const std::string& other_name);
// The first line in which two views differ.
std::string LineDiffers(const std::string& what, const std::string& one, const std::string& other,
                        const std::string& one_name, const std::string& other_name);

}  // namespace zandrel::testing::file_script
