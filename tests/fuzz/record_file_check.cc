// The model is the file's bytes and the sequential position. A read past the last whole record,
// or a copy of records from another file that ends in a partial one, must fail with 100; every
// other operation must succeed and agree with the model (the blocks handed on hold the model's
// bytes in order, a copy appends the model's records with one call a record), and what reaches
// the file when it is closed, or when the run ends in the middle, is the model's bytes.
#include "fuzz/record_file_check.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dos/dos_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "support/dos_calls.h"
#include "support/memory_platform.h"

namespace zandrel::testing {
namespace {

// Sizes around the 64 KiB block of the record file, the directory record among them.
constexpr std::array<std::size_t, 8> kRecordSizes = {1, 2, 7, 128, 147, 4096, 65536, 70001};
constexpr char kPath[] = "/DATA/RECORDS.DAT";
constexpr char kSource[] = "/DATA/SOURCE.DAT";
// Writes stop when the file would pass this size, so that no input grows without bound.
constexpr std::size_t kMaxFile = 1 << 20;

class Bytes {
 public:
  explicit Bytes(std::string_view input) : input_(input) {}
  bool empty() const { return pos_ >= input_.size(); }
  unsigned Next() { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_++]) : 0u; }
  unsigned Next16() { return Next() | (Next() << 8); }

 private:
  std::string_view input_;
  std::size_t pos_ = 0;
};

struct Model {
  std::string bytes;
  std::uint64_t next = 0;
  std::size_t record_size = 1;

  std::uint32_t Count() const { return static_cast<std::uint32_t>(bytes.size() / record_size); }
  void Write(std::uint64_t k, const std::string& record) {
    const std::uint64_t at = k * record_size;
    if (bytes.size() < at + record_size) bytes.resize(at + record_size, '\0');
    bytes.replace(at, record_size, record);
  }
};

std::string Record(std::size_t size, unsigned serial) {
  std::string record(size, '\0');
  for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<char>(serial * 31 + i * 7);
  return record;
}

std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string AsString(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string CheckRecordFile(std::string_view input) {
  Bytes in(input);
  Model model;
  model.record_size = kRecordSizes[in.Next() % kRecordSizes.size()];
  // The old content: whole records, maybe a partial one; up to about 1.5 blocks of them.
  const std::size_t records = in.Next16() % std::max<std::size_t>(2, 98304 / model.record_size);
  const std::size_t partial = in.Next() % model.record_size;
  model.bytes = Record(records * model.record_size + partial, 1000);

  MemoryPlatform fs;
  fs.AddFile(kPath, model.bytes);
  dos::DosFiles files(fs);
  std::vector<std::uint8_t> buffer(model.record_size);
  unsigned serial = 0;
  std::string problem;
  const auto differ = [&](const std::string& what) {
    problem = what + " after " + std::to_string(serial) + " operations";
  };

  try {
    auto file = OpenRecords(files, "\\data\\records.dat", model.record_size);
    while (!in.empty() && problem.empty()) {
      ++serial;
      const unsigned op = in.Next() % 11;
      // A position anywhere, or near the end of the file, where most of the cases are; at most
      // one record behind the last.
      const unsigned where = in.Next16();
      const std::uint32_t k = (where & 0x8000) != 0
                                  ? (where & 0x7FFF) % (model.Count() + 2)
                                  : model.Count() + 1 - std::min(where % 64, model.Count() + 1);
      const bool room = model.bytes.size() + 2 * model.record_size <= kMaxFile;
      switch (op) {
        case 0:
        case 1: {
          const bool positional = op == 0;
          if (positional) model.next = std::uint64_t{k} * model.record_size;
          if (model.next + model.record_size > model.bytes.size()) {
            try {
              positional ? file->Read(k, buffer) : file->ReadNext(buffer);
              differ("a read past the last record succeeded");
            } catch (const platform::RunFailed& failure) {
              if (failure.failure_number != platform::kRecordShort) {
                differ("a read past the last record failed with " +
                       std::to_string(failure.failure_number));
              }
            }
            file.reset();  // the run ends here; what was written must be in the file
            if (problem.empty() && fs.Contents(kPath) != model.bytes) {
              differ("the file's bytes differ after a failed read");
            }
            return problem;
          }
          positional ? file->Read(k, buffer) : file->ReadNext(buffer);
          if (AsString(buffer) != model.bytes.substr(model.next, model.record_size)) {
            differ("record at byte " + std::to_string(model.next) + " read wrong");
          }
          model.next += model.record_size;
          break;
        }
        case 2:
          if (file->HasMore() != (model.next < model.bytes.size())) differ("HasMore wrong");
          if (file->RecordCount() != model.Count()) differ("RecordCount wrong");
          break;
        case 3:
        case 4: {
          if (!room) break;
          const std::string record = Record(model.record_size, serial);
          model.Write(k, record);
          file->Write(
              k, std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
          break;
        }
        case 5: {
          if (!room) break;
          const std::string record = Record(model.record_size, serial);
          model.Write(model.Count(), record);
          file->Append(
              std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
          break;
        }
        case 6:
          file->Sync();
          if (fs.Contents(kPath) != model.bytes) differ("the file's bytes differ after Sync");
          break;
        case 7:
          file->Close();
          if (fs.Contents(kPath) != model.bytes) differ("the file's bytes differ after Close");
          file = OpenRecords(files, "\\DATA\\RECORDS.DAT", model.record_size);
          model.next = 0;
          break;
        case 8: {
          // Every whole record from k on, in blocks of whole records, each with its number.
          const std::uint64_t size = model.record_size;
          std::string seen;
          std::uint64_t expected_first = k;
          file->ForEachBlock(k, [&](std::uint32_t first, std::span<const std::uint8_t> block) {
            if (first != expected_first || block.empty() || block.size() % size != 0) {
              differ("ForEachBlock handed a block of " + std::to_string(block.size()) +
                     " bytes at record " + std::to_string(first));
            }
            seen += AsString(block);
            expected_first = first + block.size() / size;
          });
          const std::uint64_t end = std::uint64_t{model.Count()} * size;
          const std::uint64_t from = std::min<std::uint64_t>(std::uint64_t{k} * size, end);
          if (seen != model.bytes.substr(from, end - from)) differ("ForEachBlock's bytes differ");
          model.next = std::max<std::uint64_t>(std::uint64_t{k} * size, end);
          break;
        }
        case 9: {
          // Every byte, cut in runs that follow one another in the order of their numbers.
          const std::size_t parts = 1 + where % 4;
          std::vector<std::string> runs(parts);
          file->ReadBlocks(parts, [&](std::size_t part, std::span<const std::uint8_t> block) {
            if (part >= parts || block.empty()) {
              differ("ReadBlocks handed part " + std::to_string(part));
              return;
            }
            runs[part] += AsString(block);
          });
          std::string seen;
          for (const std::string& run : runs) seen += run;
          if (seen != model.bytes) differ("ReadBlocks' bytes differ");
          break;
        }
        case 10: {
          // The records of another file, from a position up to a record or to its end.
          const std::size_t size = model.record_size;
          const std::size_t most = std::max<std::size_t>(2, kMaxFile / 4 / size);
          const std::size_t count = in.Next16() % most;
          const std::string source = Record(count * size + in.Next() % size, 2000 + serial);
          if (model.bytes.size() + source.size() > kMaxFile) break;
          fs.AddFile(kSource, source);
          auto from = OpenRecords(files, "\\DATA\\SOURCE.DAT", size);
          const std::uint64_t position = std::min<std::size_t>(where % (count + 2), count);
          if (position > 0) from->Read(static_cast<std::uint32_t>(position - 1), buffer);
          const unsigned end_choice = in.Next();
          const std::uint64_t end = (end_choice & 1) != 0
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : end_choice / 2 % (count + 3);
          const std::uint64_t stop = end >= count ? source.size() : end * size;
          const std::uint64_t first = position * size;
          const std::uint64_t whole = first < stop ? (stop - first) / size * size : 0;
          const bool partial = first + whole < stop;
          if (whole > 0) {
            model.bytes.resize(std::uint64_t{model.Count()} * size);
            model.bytes += source.substr(first, whole);
          }
          unsigned calls = 0;
          const auto each = [&calls] { ++calls; };
          std::uint32_t appended = 0;
          int failure = 0;
          try {
            appended = end == std::numeric_limits<std::uint64_t>::max()
                           ? file->AppendRest(*from, each)
                           : file->AppendUpTo(*from, end, each);
          } catch (const platform::RunFailed& failed) {
            failure = failed.failure_number;
          }
          const std::uint64_t want = whole / size;
          if (failure != (partial ? platform::kRecordShort : 0)) {
            differ("a copy of records failed with " + std::to_string(failure));
          } else if (!partial && appended != want) {
            differ("a copy appended " + std::to_string(appended) + " records, not " +
                   std::to_string(want));
          } else if (calls != want + (partial ? 1 : 0)) {
            differ("a copy of " + std::to_string(want) + " records called back " +
                   std::to_string(calls) + " times");
          }
          from.reset();
          if (partial) {
            file.reset();  // the run ends here; what was written must be in the file
            if (problem.empty() && fs.Contents(kPath) != model.bytes) {
              differ("the file's bytes differ after a failed copy");
            }
            return problem;
          }
          break;
        }
      }
    }
    file->Close();
  } catch (const platform::RunFailed& failure) {
    return "failure " + std::to_string(failure.failure_number) + " in operation " +
           std::to_string(serial);
  }
  if (problem.empty() && fs.Contents(kPath) != model.bytes) {
    differ("the file's bytes differ at the end");
  }
  return problem;
}

}  // namespace zandrel::testing
