#include "tests/support/fixtures.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace tavik::testing {

std::filesystem::path PathOf(const std::string& utf8) {
  return {std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size())};
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

TempDir::TempDir() {
  // create_directory is false for a name already taken, so a fresh name
  // is tried until one is free, as mkdtemp would, on any platform.
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("tavik-test-" + std::to_string(random() % 1000000000));
    if (std::filesystem::create_directory(candidate)) {
      root_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::Path(const std::string& name) const { return Utf8Of(root_ / PathOf(name)); }

void Append(const std::string& path, const std::string& text) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::app);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot append to " + path);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  std::string path = Path(name);
  std::ofstream out(PathOf(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path);
  return path;
}

Bytes Filled(std::size_t size, std::uint8_t fill, std::initializer_list<std::uint8_t> at) {
  Bytes bytes(size, fill);
  std::size_t offset = 0;
  for (const std::uint8_t byte : at) {
    if (offset < size) bytes[offset] = byte;
    ++offset;
  }
  return bytes;
}

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

namespace {

Bytes RunFile(std::size_t record, std::initializer_list<std::uint8_t> values, std::size_t length) {
  // Filler bytes that no decoder may use: 0xEE is neither a tag character
  // nor a plausible value.
  Bytes bytes(length, 0xEE);
  std::size_t offset = 0;
  for (const std::uint8_t value : values) {
    if (offset < length) bytes[offset] = value;
    offset += record;
  }
  return bytes;
}

std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

Bytes SingleFile(std::uint16_t width, std::uint16_t height, std::uint8_t depth, std::size_t length) {
  return RunFile(2, {'S', 'P', 'R', High(width), Low(width), High(height), Low(height), depth}, length);
}

Bytes PackedFile(std::uint16_t width, std::uint16_t height, std::uint8_t depth, std::size_t length) {
  return RunFile(3, {'P', 'P', 'R', High(width), Low(width), High(height), Low(height), depth}, length);
}

}  // namespace tavik::testing
