// The build for a system without libcurl's headers: a URL is said to be
// unreadable by this build, never reported as a missing file.
#include "sources/urls/remote.h"

namespace tavik::sources {

struct Remote::Engine {};

std::shared_ptr<Remote> Remote::Open(const sys::System& system, const RemoteOptions&, std::string& why) {
  if (system.host.LoadHttpLibrary(why) != nullptr) why = "this build was made without libcurl's headers";
  return nullptr;
}

Remote::Remote(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
Remote::~Remote() = default;

bool Remote::S3Ready(const sys::System&, std::string& problem) {
  problem = "this build reads no URLs";
  return false;
}

RemoteHead Remote::ReadHead(const sys::System&, std::string_view, std::size_t) { return {}; }

void Remote::ReadHeadThen(const sys::System&, std::string_view, std::size_t,
                          std::function<void(const RemoteHead&)> done) {
  done({});
}

RemoteOutcome Remote::List(const sys::System&, std::string_view, const ListedEach&) { return RemoteOutcome::Network; }

std::vector<RemoteCause> Remote::TakeCauses() { return {}; }

}  // namespace tavik::sources
