#include "sources/urls/ca_bundle.h"

#include <cstdint>
#include <string_view>

namespace tavik::sources {
namespace {

// The system's own bundle of every public authority is well under 1 MiB;
// a file many times that size is not a bundle of certificates.
constexpr std::size_t kLargestBundle = std::size_t{16} << 20;

}  // namespace

bool ReadCaBundle(const sys::System& system, const std::string& path, std::string& certificates, std::string& why) {
  sys::Host& host = system.host;
  sys::InputKind kind{};
  sys::FileState state{};
  sys::FileIdentity identity{};
  // Links followed, as the user named the file, but nothing that could
  // wait or act on being opened is opened in its place.
  sys::OpenRules rules;
  rules.may_wait = false;
  rules.what = sys::OpenRules::What::File;
  const sys::HostHandle handle = host.OpenForReading(sys::kNoFolder, path.c_str(), rules, kind, state, identity);
  if (handle < 0) {
    const int error = static_cast<int>(-handle);
    if (error == host.NotAFileError()) {
      why = "it is not a file (a named pipe, a device or a socket)";
    } else if (sys::ReasonOf(error) == core::FailureReason::IsADirectory) {
      why = "it is a folder";
    } else {
      why = host.ErrorText(error);
    }
    return false;
  }
  certificates.clear();
  std::uint8_t block[16384];
  std::int64_t count = 0;
  do {
    count = sys::CallHonouringBreaks(system, [&] { return host.Read(handle, block, sizeof block); });
    if (count > 0) certificates.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(count));
  } while (count > 0 && certificates.size() <= kLargestBundle);
  // Only read from: a failed close loses nothing that was read.
  static_cast<void>(host.Close(handle));
  if (count < 0) {
    why = "it could not be read: " + host.ErrorText(static_cast<int>(-count));
    return false;
  }
  if (certificates.size() > kLargestBundle) {
    why = "it is larger than 16 MiB, too large to be certificates";
    return false;
  }
  // The library reads certificates in PEM alone, each between its BEGIN
  // and END lines.
  if (std::string_view(certificates).find("-----BEGIN ") == std::string_view::npos ||
      std::string_view(certificates).find("CERTIFICATE-----") == std::string_view::npos) {
    why = "it holds no certificate in PEM form";
    return false;
  }
  return true;
}

}  // namespace tavik::sources
