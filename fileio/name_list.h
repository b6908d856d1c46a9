#pragma once

#include <memory>
#include <string_view>

namespace tavik::fileio {

// How the names in a list end: each on a line of its own (a CR before the LF
// is not part of the name), or each followed by a NUL.
enum class NameEnd { Line, Nul };

// A list of names being read, owned by whoever reads it; its end of life
// lets go of the list.
class NameList {
 public:
  NameList();
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  ~NameList();

  // Opens a list of names; "-" is standard input. False when it does not
  // open. Where the host says lists may be UTF-16, a list that starts with
  // the UTF-16LE byte order mark is read as UTF-16LE, and a UTF-8 byte order
  // mark is skipped; names then arrive as UTF-8 (WTF-8 for unpaired
  // surrogates).
  bool Open(const char* list_name, NameEnd end);

  // The next name, skipping empty ones: valid until the next call, and
  // followed in memory by a NUL. Names are read as they are asked for, so a
  // list is never held whole, and complete groups of output held are written
  // before the list is read, so they are not kept waiting on the list's
  // writer. False at the end of the list, or when it cannot be read to its
  // end.
  bool Next(std::string_view& name);

  // True when the list could not be read to its end: a failed read, or a
  // name longer than any the system could open.
  bool Failed() const;

  // Lets go of the list (standard input is left open).
  void Close();

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace tavik::fileio
