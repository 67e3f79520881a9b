// zandrel-dir's entry point: the sysop's view of BBS directory files.
#include <iostream>
#include <string>
#include <vector>

#include "dirfile/dir_listing.h"
#include "dos/dos_files.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  zandrel::platform::PosixPlatform platform;
  zandrel::dos::DosFiles files(platform);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = zandrel::RunDirListing(files, args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
