#include "sources/urls/url_source.h"

#include "sources/urls/ca_bundle.h"
#include "sources/urls/remote_names.h"
#include "system/path_rules.h"

namespace tavik::sources {
namespace {

Yielded Failed(std::string_view name, std::string why) {
  return {Yielded::Outcome::Failed, WithoutUserInfo(name), std::move(why)};
}

}  // namespace

UrlSource::UrlSource(const sys::System& system, Settings settings) : system_(system), settings_(std::move(settings)) {
  if (!settings_.ca_bundle_source.empty()) return;
  if (system_.host.Environment("AWS_CA_BUNDLE", settings_.ca_bundle) && !settings_.ca_bundle.empty()) {
    settings_.ca_bundle_source = "AWS_CA_BUNDLE";
  }
}

bool UrlSource::Reach(std::string_view name, std::string& why) {
  if (!remote_) {
    RemoteOptions options = settings_.remote;
    if (!settings_.ca_bundle.empty() && !ReadCaBundle(system_, settings_.ca_bundle, options.ca_certificates, why)) {
      why = "URLs cannot be read: the authorities' certificates named by " + std::string(settings_.ca_bundle_source) +
            ", " + sys::ShownName(settings_.ca_bundle) + ", cannot be used: " + why;
      return false;
    }
    remote_ = Remote::Open(system_, options, why);
    if (!remote_) {
      why = "URLs cannot be read: " + why;
      return false;
    }
  }
  return !IsS3Name(name) || remote_->S3Ready(system_, why);
}

Yielded UrlSource::Yield(std::string_view name, bool lasting, const EntrySink& sink) {
  if (!IsRemoteName(name)) return {};
  std::string why;
  if (!Reach(name, why)) return Failed(name, why);
  if (settings_.lists && IsS3Listing(name, settings_.recursive)) return List(name, sink);
  Entry entry;
  entry.name = name;
  entry.lasting = lasting;
  entry.reach.via = Reach::Via::Url;
  entry.reach.remote = remote_;
  sink(entry);
  return {Yielded::Outcome::Done, {}, {}};
}

// A listing cut short is a record of its own, as a folder that cannot be
// read is; a bucket that does not exist ends the run.
Yielded UrlSource::List(std::string_view name, const EntrySink& sink) {
  Entry entry;
  entry.reach.via = Reach::Via::Url;
  entry.reach.remote = remote_;
  bool going = true;
  const RemoteOutcome outcome = remote_->List(system_, name, [&](const std::string& object, std::int64_t size) {
    // A key of no bytes ending in '/' is how stores show a folder, and a
    // folder gets no record of its own, as in a walk.
    if (size == 0 && object.back() == '/') return true;
    entry.name = object;
    // An empty object says all it can in the listing.
    const core::FileResult empty = core::ExamineHead({}, 0);
    entry.known = size == 0 ? &empty : nullptr;
    going = sink(entry);
    return going;
  });
  core::FileResult known;
  known.outcome = core::Outcome::Missing;
  switch (outcome) {
    case RemoteOutcome::Read:
    case RemoteOutcome::Interrupted:
      return {Yielded::Outcome::Done, {}, {}};
    case RemoteOutcome::NoBucket:
      return Failed(name, "no such bucket");
    case RemoteOutcome::NotFound:
      known.reason = core::FailureReason::NotFound;
      break;
    case RemoteOutcome::Denied:
      known.reason = core::FailureReason::PermissionDenied;
      break;
    case RemoteOutcome::BadName:
      known.reason = core::FailureReason::BadName;
      break;
    case RemoteOutcome::Network:
      known.reason = core::FailureReason::Network;
      break;
  }
  // Listed to where the run stopped it: nothing is owed.
  if (!going) return {Yielded::Outcome::Done, {}, {}};
  entry.name = name;
  entry.known = &known;
  sink(entry);
  return {Yielded::Outcome::Done, {}, {}};
}

std::vector<RemoteCause> UrlSource::TakeCauses() {
  if (!remote_) return {};
  return remote_->TakeCauses();
}

}  // namespace tavik::sources
