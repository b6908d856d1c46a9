#pragma once

#include <string>

#include "system/process.h"

namespace tavik::sources {

// The certificates of the authorities TLS peers are checked against, read
// whole from the file `path` names, before any request is made. Only a file
// on disk that can be read is taken: a named pipe, a device or a folder is
// refused without being waited on, so a bundle can neither hang the run nor
// leave every request to fail unexplained. The library is handed the bytes,
// never the name, so what was checked is what is used. False, with why (in
// words to follow the file's name), when it cannot be had.
bool ReadCaBundle(const sys::System& system, const std::string& path, std::string& certificates, std::string& why);

}  // namespace tavik::sources
