#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace tavik::testing {

using Bytes = std::vector<std::uint8_t>;

// Names are UTF-8 throughout, as the program gets them. These convert to and
// from the standard library's paths, which on Windows would otherwise go
// through the ANSI code page.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `bytes` to `name` in the directory and returns the full path.
  std::string Write(const std::string& name, const Bytes& bytes) const;
  std::string Path(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

// Adds `text` to the end of the file at `path`, as another program might
// while a run reads it.
void Append(const std::string& path, const std::string& text);

// `size` bytes of `fill` with `at` laid over the front: fixtures show only the
// bytes that matter.
Bytes Filled(std::size_t size, std::uint8_t fill, std::initializer_list<std::uint8_t> at = {});
Bytes Text(const std::string& text);

// A well-formed header of each kind, padded with run records to `length`.
Bytes SingleFile(std::uint16_t width, std::uint16_t height, std::uint8_t depth, std::size_t length);
Bytes PackedFile(std::uint16_t width, std::uint16_t height, std::uint8_t depth, std::size_t length);

}  // namespace tavik::testing
