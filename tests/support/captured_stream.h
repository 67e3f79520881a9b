// A stdio stream that keeps every write that reaches it, each as it came: what the screen's
// displays and the report on standard output send, counted and in order.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zandrel::testing {

// Unbuffered like standard error, so that each write of the program is one write here.
class CapturedStream {
 public:
  CapturedStream() {
    cookie_io_functions_t io = {};
    io.write = [](void* self, const char* data, size_t size) -> ssize_t {
      static_cast<CapturedStream*>(self)->writes.emplace_back(data, size);
      return static_cast<ssize_t>(size);
    };
    stream = fopencookie(this, "w", io);
    setvbuf(stream, nullptr, _IONBF, 0);
  }
  ~CapturedStream() { std::fclose(stream); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::string All() const {
    std::string all;
    for (const std::string& write : writes) all += write;
    return all;
  }

  std::FILE* stream;
  std::vector<std::string> writes;
};

}  // namespace zandrel::testing
