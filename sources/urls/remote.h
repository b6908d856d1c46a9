#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sources/urls/s3_settings.h"
#include "system/process.h"

namespace tavik::sources {

struct RemoteOptions {
  // s3:// requests are signed, unless the user asked for none (a public
  // bucket).
  bool sign = true;
  // The certificates of the authorities TLS peers are checked against, as
  // ReadCaBundle read them; empty for the system's own. Peers are always
  // checked.
  std::string ca_certificates;
  // The most requests in flight at once, and to one web server (any host
  // but an s3:// name's): a plain web server's small listen backlog drops
  // the connections that come at once beyond it, and each dropped one
  // costs a second.
  unsigned most_in_flight = 32;
  unsigned most_per_host = 16;
  // How long one URL may take, all its tries together, from its first.
  std::chrono::milliseconds deadline{60000};
};

// Why a URL could not be read, for the user: where (a server, as
// scheme://host:port) and what happened there.
struct RemoteCause {
  std::string where;
  std::string why;
  bool operator==(const RemoteCause&) const = default;
};

enum class RemoteOutcome {
  Read,
  NotFound,
  Denied,
  // No answer that could be trusted, after the retries.
  Network,
  // The bucket of an s3:// name does not exist.
  NoBucket,
  // A user break came first.
  Interrupted,
  // A name no request can be made of as it is.
  BadName,
};

// The first bytes of an object, and its length, from one answer.
struct RemoteHead {
  RemoteOutcome outcome = RemoteOutcome::Network;
  std::uint8_t bytes[32] = {};
  std::size_t count = 0;
  std::int64_t length = 0;
  // Where the outcome is Network: why, and where.
  RemoteCause cause;
};

// The objects and web resources of one run, read through the HTTP library,
// which is loaded only once a run meets a URL. Requests from any number of
// threads overlap on connections kept open between them; each caller waits
// for its own answer.
class Remote {
 public:
  // Null, with why, when the library could not be loaded. The calls below
  // wait as callers on `system`'s breaks; the requests are carried on a
  // thread of the run's own, which ends once the Remote is let go of.
  static std::shared_ptr<Remote> Open(const sys::System& system, const RemoteOptions& options, std::string& why);
  ~Remote();
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  // For s3:// names: false, with what the user has to set, when requests
  // cannot be made as asked. Found once, on the first call.
  bool S3Ready(const sys::System& system, std::string& problem);

  // The first `want` bytes (at most 32) of the object `name` names, and its
  // length, with one request: a ranged GET.
  RemoteHead ReadHead(const sys::System& system, std::string_view name, std::size_t want);
  // The same without waiting: `done` gets what came back, once, on the
  // thread that carries the requests (which it must not hold up), or at
  // once on this one where no request can be made. Requests a user break
  // stopped are never done.
  void ReadHeadThen(const sys::System& system, std::string_view name, std::size_t want,
                    std::function<void(const RemoteHead&)> done);

  // Lists the objects whose keys begin with the s3:// name's key, in the
  // store's order, giving each object's name and the size the listing gave
  // (-1 when none) to `each`, which returns false to stop. Read when every
  // page was listed; Network when a page did not lead on.
  using ListedEach = std::function<bool(const std::string& name, std::int64_t size)>;
  RemoteOutcome List(const sys::System& system, std::string_view name, const ListedEach& each);

  // Why requests gave Network since the last call, each cause of each
  // server once in the Remote's life, in the order they were met.
  std::vector<RemoteCause> TakeCauses();

  struct Engine;

 private:
  explicit Remote(std::shared_ptr<Engine> engine);
  std::shared_ptr<Engine> engine_;
};

}  // namespace tavik::sources
