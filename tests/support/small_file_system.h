// A small file system of its own (tmpfs of a given size) mounted on a fresh folder, for the
// tests of a full disk. Mounting needs root and the right to mount (not every container gives
// it); where it cannot be made, why_not() says why and the test skips.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace zandrel::testing {

class SmallFileSystem {
 public:
  // Mounts `kib` KiB on `folder`, which is made when missing.
  SmallFileSystem(const std::filesystem::path& folder, std::size_t kib);
  // Unmounts, and with it removes everything in it.
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // Gives the mounted file system `kib` KiB, its files kept; false when it could not.
  bool Resize(std::size_t kib);
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace zandrel::testing
