#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sources/source.h"
#include "sources/urls/remote.h"

namespace tavik::sources {

// s3://, https:// and http:// names: each one object, read with a request,
// or, for an s3:// name that stands for the objects below it, each object
// its listing gives. What URLs are read with is loaded the first time a
// run meets one, with the authorities the run was given (by the option
// named `ca_bundle_source`, or else by AWS_CA_BUNDLE); for s3:// names it
// also finds where requests go and how they are signed.
class UrlSource final : public Source {
 public:
  struct Settings {
    RemoteOptions remote;
    std::string ca_bundle;
    std::string_view ca_bundle_source;
    // Whether s3:// names that stand for a listing are listed (a form for
    // many files), and whether every s3:// name does (a walk).
    bool lists = false;
    bool recursive = false;
  };

  UrlSource(const sys::System& system, Settings settings);
  Yielded Yield(std::string_view name, bool lasting, const EntrySink& sink) override;

  // Why requests could not be made since the last call, each cause of each
  // server once.
  std::vector<RemoteCause> TakeCauses();

 private:
  bool Reach(std::string_view name, std::string& why);
  Yielded List(std::string_view name, const EntrySink& sink);

  sys::System system_;
  Settings settings_;
  std::shared_ptr<Remote> remote_;
};

}  // namespace tavik::sources
