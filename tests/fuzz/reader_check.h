// The ticket reader and the description-file reader on an arbitrary file, in an inbound folder
// that holds received files of several spellings, a folder, a read-only file, symbolic links
// and a FIFO, and files outside it that no name may reach.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input is the ticket (*.TIC) file. Returns the first property broken, or "".
std::string CheckTicReader(std::string_view input);
// The input is the description (*.FLE) file. Returns the first property broken, or "".
std::string CheckFleReader(std::string_view input);

}  // namespace zandrel::testing
