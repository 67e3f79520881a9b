/*
 * Mounts a tmpfs of limited size so that tests can really fill a disk. The constructor either
 * mounts it or records the reason in why_not_, and mounted_ then decides whether Resize and the
 * destructor touch the mount at all.
 */
#include "support/small_file_system.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zandrel::testing {

SmallFileSystem::SmallFileSystem(const std::filesystem::path& folder, std::size_t kib)
    : folder_(folder) {
  // Checked before the folder is made, so a run without root leaves nothing behind.
  if (::geteuid() != 0) {
    why_not_ = "mounting a small file system needs root";
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) {
    why_not_ = "no folder to mount on: " + error.message();
    return;
  }
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
  if (::mount("zandrel-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

bool SmallFileSystem::Resize(std::size_t kib) {
  const std::string options = "size=" + std::to_string(kib) + "k";
  // MS_REMOUNT changes the size in place, which keeps the files.
  return mounted_ && ::mount("zandrel-test", folder_.c_str(), "tmpfs",
                             MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  if (!mounted_) return;
  // Lazily, should anything still hold it open.
  if (::umount(folder_.c_str()) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace zandrel::testing
