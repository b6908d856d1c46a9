#include "sources/urls/remote.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "sources/urls/remote_names.h"

namespace tavik::sources {
namespace {

using Clock = std::chrono::steady_clock;

// Tries of one request, the first included, before an object is given up
// as unreadable; the waits between them double from the first.
constexpr int kMostTries = 5;
constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
constexpr auto kLongestBackoff = std::chrono::milliseconds(2000);
// An error answer is kept only as far as its code goes; a listing page of
// 1,000 keys of the longest length, percent-encoded, fits in the other.
constexpr std::size_t kLongestErrorBody = 4096;
constexpr std::size_t kLongestListPage = std::size_t{32} << 20;
// How often a caller waiting for its answer looks for a user break.
constexpr auto kBreakPoll = std::chrono::milliseconds(50);
// The most requests to one web server that may be opening a connection of
// their own and not yet answered: those are what wait in the server's queue
// of connections to accept, which a plain server keeps at 5 (6 held). Held
// below that, no connection of the run is dropped, and none waits a second
// to be tried again; requests on connections already made are not counted.
constexpr unsigned kMostOpeningPerServer = 4;

// The library's functions, found by name: the program is not linked with
// it, so that a run over local files never loads it.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_setopt) multi_setopt = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;

  bool Load(sys::Host& host, void* library, std::string& why) {
    bool found = true;
    const auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(host.LibraryFunction(library, name));
      if (function == nullptr) {
        if (found) why = std::string("libcurl has no ") + name + " (version 7.85 or later is needed)";
        found = false;
      }
    };
    find(global_init, "curl_global_init");
    find(easy_init, "curl_easy_init");
    find(easy_setopt, "curl_easy_setopt");
    find(easy_getinfo, "curl_easy_getinfo");
    find(easy_strerror, "curl_easy_strerror");
    find(easy_reset, "curl_easy_reset");
    find(easy_cleanup, "curl_easy_cleanup");
    find(multi_init, "curl_multi_init");
    find(multi_setopt, "curl_multi_setopt");
    find(multi_add_handle, "curl_multi_add_handle");
    find(multi_remove_handle, "curl_multi_remove_handle");
    find(multi_perform, "curl_multi_perform");
    find(multi_poll, "curl_multi_poll");
    find(multi_wakeup, "curl_multi_wakeup");
    find(multi_info_read, "curl_multi_info_read");
    find(multi_cleanup, "curl_multi_cleanup");
    find(slist_append, "curl_slist_append");
    find(slist_free_all, "curl_slist_free_all");
    return found;
  }
};

// One request and what came back, shared by the caller that waits for it
// and the thread that carries it.
struct Transfer {
  enum class Kind { Head, List };
  std::string url;
  std::size_t want = 0;
  // For s3:// requests: the address in a given region, the bucket, and the
  // region the request is signed for, which a store may name another of
  // once.
  std::function<std::string(const S3Settings&)> address;
  std::string bucket;
  std::string region;
  // The server asked, as scheme://host:port: what the limit of requests to
  // one web server counts, and where a failure is said to be.
  std::string origin;
  // Runs once the transfer holds one of its server's places, for every try.
  Clock::time_point deadline{};

  // The answer as it arrives; the last response's, after a redirect.
  long status = 0;
  std::optional<std::string> content_range;
  std::int64_t content_length = -1;
  // Where a store says the bucket is, when the request went elsewhere.
  std::string bucket_region;
  std::string body;
  int tries = 0;
  Clock::time_point retry_at{};
  curl_slist* headers = nullptr;

  // The library's own words for its last failure.
  char error_text[CURL_ERROR_SIZE] = {};
  // Why the last try failed, as the user is told.
  std::string why;

  RemoteOutcome outcome = RemoteOutcome::Network;
  std::condition_variable finished;
  // For a caller that does not wait: run once the transfer is done, on the
  // thread that carries it.
  std::function<void()> then;

  // Kept together, as they are small.
  Kind kind = Kind::Head;
  bool s3 = false;
  bool region_followed = false;
  // Set once the transfer holds one of its server's places.
  bool admitted = false;
  // This try's connection: made for it (not one kept from before), ready
  // to carry the request, and answered (the status line arrived).
  bool fresh = false;
  bool connected = false;
  bool answered = false;
  // The server sent more than was asked: nothing it says is used.
  bool lied = false;
  // A whole object is being sent: the transfer was cut once the header's
  // bytes arrived.
  bool enough = false;
  bool too_big = false;
  bool done = false;

  void Restart() {
    status = 0;
    content_range.reset();
    content_length = -1;
    bucket_region.clear();
    body.clear();
    lied = enough = too_big = false;
    fresh = connected = answered = false;
    error_text[0] = '\0';
  }

  // Opening a connection of its own, or not yet known to use one kept.
  bool Opening() const { return !answered && (!connected || fresh); }
};

int NoteFreshSocket(void* data, curl_socket_t /*socket*/, curlsocktype /*purpose*/) {
  static_cast<Transfer*>(data)->fresh = true;
  return CURL_SOCKOPT_OK;
}

int NoteConnected(void* data, char* /*peer*/, char* /*local*/, int /*peer_port*/, int /*local_port*/) {
  static_cast<Transfer*>(data)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// scheme://host[:port] of a URL, lower case, without a user or password:
// the authority ends at the first '/', '?' or '#', so a '@' in a query is
// never taken for the end of user information.
std::string OriginOf(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string origin(url.substr(0, start));
  origin += authority;
  for (char& c : origin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return origin;
}

// A length of time as a message gives it: "60 s", "1.5 s".
std::string Seconds(std::chrono::milliseconds time) {
  const long long ms = time.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// The verification results of OpenSSL (the library's TLS on Debian) that
// mean the certificate's authority is none the run trusts.
bool UnknownAuthority(long verify_result) {
  switch (verify_result) {
    case 2:   // unable to get issuer certificate
    case 18:  // self-signed certificate
    case 19:  // self-signed certificate in the chain
    case 20:  // unable to get local issuer certificate
    case 21:  // unable to verify the first certificate
      return true;
    default:
      return false;
  }
}

size_t TakeHeader(char* bytes, size_t size, size_t count, void* data) {
  auto& transfer = *static_cast<Transfer*>(data);
  const std::string_view line(bytes, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim answer): only the
    // last one counts.
    const bool fresh = transfer.fresh;
    transfer.Restart();
    transfer.fresh = fresh;
    transfer.connected = transfer.answered = true;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) transfer.status = std::strtol(line.data() + space + 1, nullptr, 10);
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  if (name.size() == 13 && StartsWithNoCase(name, "content-range")) transfer.content_range = std::string(value);
  if (name.size() == 14 && StartsWithNoCase(name, "content-length")) {
    transfer.content_length = ParseByteCount(value).value_or(-1);
  }
  constexpr std::string_view kBucketRegion = "x-amz-bucket-region";
  if (name.size() == kBucketRegion.size() && StartsWithNoCase(name, kBucketRegion)) {
    transfer.bucket_region = std::string(value);
  }
  return line.size();
}

size_t TakeBody(char* bytes, size_t size, size_t count, void* data) {
  auto& transfer = *static_cast<Transfer*>(data);
  const std::size_t arrived = size * count;
  if (transfer.status < 200 || transfer.status > 299) {
    // Only the error's code is wanted from an error answer.
    transfer.body.append(bytes,
                         std::min(arrived, kLongestErrorBody - std::min(kLongestErrorBody, transfer.body.size())));
    return arrived;
  }
  if (transfer.kind == Transfer::Kind::List) {
    if (transfer.body.size() + arrived > kLongestListPage) {
      transfer.too_big = true;
      return 0;
    }
    transfer.body.append(bytes, arrived);
    return arrived;
  }
  if (transfer.status == 206) {
    // Never more than the range asked for.
    if (transfer.body.size() + arrived > transfer.want) {
      transfer.lied = true;
      return 0;
    }
    transfer.body.append(bytes, arrived);
    return arrived;
  }
  // A server that ignores the range sends the whole object: its first
  // bytes are all that is read of it, and the connection is let go of.
  const std::size_t room = transfer.want - std::min(transfer.want, transfer.body.size());
  transfer.body.append(bytes, std::min(room, arrived));
  const bool whole_is_short =
      transfer.content_length >= 0 && static_cast<std::uint64_t>(transfer.content_length) <= transfer.want;
  if (transfer.body.size() >= transfer.want && !whole_is_short) {
    transfer.enough = true;
    return 0;
  }
  return arrived;
}

bool WorthRetrying(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

bool IsThrottledOrBusy(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// What the answer to a ranged GET says, checked against what was asked: a
// server that answers with something else is never believed.
RemoteOutcome CheckHead(Transfer& transfer, bool completed) {
  RangedAnswer answer;
  answer.status = transfer.status;
  if (transfer.content_range) answer.content_range = *transfer.content_range;
  answer.content_length = transfer.content_length;
  answer.body = transfer.body;
  answer.want = transfer.want;
  answer.whole = completed && !transfer.enough;
  const std::optional<std::int64_t> length = ObjectLength(answer);
  if (!length) return RemoteOutcome::Network;
  // What an answer past the end carried is its error, not the object's.
  if (transfer.status == 416) transfer.body.clear();
  transfer.content_length = *length;
  return RemoteOutcome::Read;
}

// Whether a store's answer names the bucket's region as another than the
// request was signed for, as S3 does when asked at another region's address
// or signed for another region.
bool SaysOtherRegion(const Transfer& transfer) {
  const bool redirect = transfer.status == 301 || transfer.status == 307 || transfer.status == 400;
  return transfer.s3 && redirect && !transfer.region_followed && IsRegionName(transfer.bucket_region) &&
         transfer.bucket_region != transfer.region;
}

}  // namespace

struct Remote::Engine {
  CurlApi curl;
  sys::Host* host = nullptr;
  RemoteOptions options;
  CURLM* multi = nullptr;

  std::mutex settings_lock;
  bool settings_found = false;
  bool settings_ready = false;
  std::string settings_problem;
  S3Settings settings;

  // The regions stores named for buckets, so that each bucket costs one
  // redirected request, not one per object.
  std::mutex regions_lock;
  std::map<std::string, std::string> bucket_regions;

  std::string RegionOf(const std::string& bucket) {
    const std::lock_guard<std::mutex> hold(regions_lock);
    const auto found = bucket_regions.find(bucket);
    return found == bucket_regions.end() ? settings.region : found->second;
  }

  // Addresses and signs an s3:// request for the bucket's region.
  void Address(Transfer& transfer, const std::string& region) const {
    transfer.region = region;
    S3Settings in_region = settings;
    in_region.region = region;
    transfer.url = transfer.address(in_region);
  }

  std::mutex lock;
  std::deque<std::shared_ptr<Transfer>> queued;
  bool stopping = false;
  // Under `lock`: every cause met, and those not yet taken.
  std::set<std::pair<std::string, std::string>> causes_met;
  std::vector<RemoteCause> causes_untaken;

  // The carrying thread's own.
  std::map<CURL*, std::shared_ptr<Transfer>> active;
  std::vector<std::shared_ptr<Transfer>> backing_off;
  std::vector<CURL*> idle;
  std::minstd_rand jitter{std::random_device{}()};
  // Per web server: the transfers holding one of its places, and those
  // waiting for one, in the order they came.
  std::map<std::string, unsigned> server_load;
  std::map<std::string, std::deque<std::shared_ptr<Transfer>>> server_queue;
  bool ending = false;

  ~Engine() {
    for (CURL* easy : idle) curl.easy_cleanup(easy);
    if (multi != nullptr) curl.multi_cleanup(multi);
  }

  // Runs on the caller's thread; waits for the answer, or a user break.
  // Hands a transfer to the thread that carries them; false once that
  // thread was stopped.
  bool Send(const std::shared_ptr<Transfer>& transfer) {
    transfer->origin = OriginOf(transfer->url);
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (stopping) return false;
      queued.push_back(transfer);
    }
    curl.multi_wakeup(multi);
    return true;
  }

  RemoteOutcome Carry(const sys::System& system, const std::shared_ptr<Transfer>& transfer) {
    if (!Send(transfer)) return RemoteOutcome::Interrupted;
    std::unique_lock<std::mutex> hold(lock);
    while (!transfer->done) {
      if (system.breaks.Arrived()) return RemoteOutcome::Interrupted;
      transfer->finished.wait_for(hold, kBreakPoll);
    }
    return transfer->outcome;
  }

  // True when a web server has a place for one more request: fewer than
  // `most_per_host` under way, and few enough opening connections of their
  // own that none is dropped.
  bool HasPlace(const std::string& origin) {
    const auto load = server_load.find(origin);
    if (load != server_load.end() && load->second >= options.most_per_host) return false;
    unsigned opening = 0;
    for (const auto& [easy, transfer] : active) {
      if (!transfer->s3 && transfer->origin == origin && transfer->Opening()) ++opening;
    }
    return opening < kMostOpeningPerServer;
  }

  // Starts a transfer once its server has a place for it: an s3:// name's
  // endpoint is an object store, made for many at once; any other server
  // gets at most `most_per_host`, the rest waiting in turn.
  void Admit(const std::shared_ptr<Transfer>& transfer) {
    if (!transfer->s3) {
      if (server_queue.contains(transfer->origin) || !HasPlace(transfer->origin)) {
        server_queue[transfer->origin].push_back(transfer);
        return;
      }
      ++server_load[transfer->origin];
    }
    transfer->admitted = true;
    transfer->deadline = Clock::now() + options.deadline;
    Start(transfer);
  }

  // Starts what waits for a place, as places come free.
  void AdmitWaiting() {
    for (auto waiting = server_queue.begin(); waiting != server_queue.end();) {
      while (!waiting->second.empty() && HasPlace(waiting->first)) {
        const std::shared_ptr<Transfer> next = waiting->second.front();
        waiting->second.pop_front();
        ++server_load[next->origin];
        next->admitted = true;
        next->deadline = Clock::now() + options.deadline;
        Start(next);
      }
      waiting = waiting->second.empty() ? server_queue.erase(waiting) : std::next(waiting);
    }
  }

  // A transfer is over: its place is free.
  void Release(const Transfer& transfer) {
    if (transfer.s3 || !transfer.admitted || ending) return;
    const auto load = server_load.find(transfer.origin);
    if (load == server_load.end()) return;
    if (--load->second == 0) server_load.erase(load);
  }

  void Start(const std::shared_ptr<Transfer>& transfer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer->deadline - Clock::now());
    if (left.count() <= 0) {
      transfer->why = "no answer within " + Seconds(options.deadline) + " (see --timeout)";
      Complete(*transfer, RemoteOutcome::Network);
      return;
    }
    CURL* easy = nullptr;
    if (idle.empty()) {
      easy = curl.easy_init();
    } else {
      easy = idle.back();
      idle.pop_back();
      curl.easy_reset(easy);
    }
    if (easy == nullptr) {
      transfer->why = "libcurl could not begin a request";
      Complete(*transfer, RemoteOutcome::Network);
      return;
    }
    transfer->Restart();
    ++transfer->tries;
    curl.easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text);
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, TakeHeader);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, TakeBody);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl.easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, NoteFreshSocket);
    curl.easy_setopt(easy, CURLOPT_SOCKOPTDATA, transfer.get());
    curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, NoteConnected);
    curl.easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
    curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl.easy_setopt(easy, CURLOPT_USERAGENT, "tavik");
    // A server that stops answering is given up on, never waited for: a
    // try ends at the URL's deadline, and sooner when no connection is made
    // or nothing arrives for a while, leaving time to try again.
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
    curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
    // What keeps a request to the web's protocols and its peers checked is
    // never left to a library that would ignore it.
    bool held = curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    if (!options.ca_certificates.empty()) {
      curl_blob blob{options.ca_certificates.data(), options.ca_certificates.size(), CURL_BLOB_NOCOPY};
      held = held && curl.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    if (transfer->kind == Transfer::Kind::Head) {
      const std::string range = "0-" + std::to_string(transfer->want - 1);
      curl.easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
    if (transfer->s3) {
      // A key is sent as it is named, "." and ".." included.
      curl.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
      if (settings.sign) {
        const std::string sigv4 = "aws:amz:" + transfer->region + ":s3";
        curl.easy_setopt(easy, CURLOPT_AWS_SIGV4, sigv4.c_str());
        curl.easy_setopt(easy, CURLOPT_USERNAME, settings.access_key.c_str());
        curl.easy_setopt(easy, CURLOPT_PASSWORD, settings.secret_key.c_str());
        if (transfer->headers == nullptr) {
          // The hash of the empty body, which S3 wants named in its own
          // header, and the session's token: both signed with the rest.
          transfer->headers = curl.slist_append(
              nullptr, "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
          if (!settings.session_token.empty()) {
            transfer->headers =
                curl.slist_append(transfer->headers, ("x-amz-security-token: " + settings.session_token).c_str());
          }
        }
        curl.easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
      }
    } else {
      // A redirect may lead to another server, never to another protocol
      // than the web's, nor from https down to http.
      curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl.easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
      const bool secure = StartsWithNoCase(transfer->url, "https://");
      held = held && curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK;
    }
    if (!held) {
      idle.push_back(easy);
      transfer->why =
          "this libcurl cannot be held to http and https and the authorities given (7.85 or later is "
          "needed)";
      Complete(*transfer, RemoteOutcome::Network);
      return;
    }
    active.emplace(easy, transfer);
    curl.multi_add_handle(multi, easy);
  }

  // A cause is said once for each server it was met at; `lock` is held.
  void NoteCauseHeld(const std::string& where, const std::string& why) {
    if (causes_met.emplace(where, why).second) causes_untaken.push_back({where, why});
  }

  void NoteCause(const std::string& where, const std::string& why) {
    const std::lock_guard<std::mutex> hold(lock);
    NoteCauseHeld(where, why);
  }

  void Complete(Transfer& transfer, RemoteOutcome outcome) {
    if (transfer.headers != nullptr) {
      curl.slist_free_all(transfer.headers);
      transfer.headers = nullptr;
    }
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (outcome == RemoteOutcome::Network) {
        if (transfer.why.empty()) transfer.why = "no answer that could be trusted";
        NoteCauseHeld(transfer.origin, transfer.why);
      }
      transfer.outcome = outcome;
      transfer.done = true;
      transfer.finished.notify_all();
    }
    Release(transfer);
    if (transfer.then) std::exchange(transfer.then, nullptr)();
  }

  // Tries again after a wait, unless the deadline comes first: then the
  // last try's failure is the answer.
  void Retry(const std::shared_ptr<Transfer>& transfer) {
    auto wait = kFirstBackoff * (1 << (transfer->tries - 1));
    wait = std::min<decltype(wait)>(wait, kLongestBackoff);
    // Spread out, so that requests refused together do not come back
    // together.
    const auto spread = wait * static_cast<long>(50 + jitter() % 50) / 100;
    transfer->retry_at = Clock::now() + spread;
    if (transfer->retry_at >= transfer->deadline) return Complete(*transfer, RemoteOutcome::Network);
    backing_off.push_back(transfer);
  }

  // Why a try failed, in the user's words.
  std::string CauseOf(CURL* easy, const Transfer& t, CURLcode code) const {
    std::string detail = t.error_text[0] != '\0' ? std::string(t.error_text) : curl.easy_strerror(code);
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return "the server's name could not be resolved";
      case CURLE_COULDNT_CONNECT: {
        long error = 0;
        curl.easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
        if (error == ECONNREFUSED) return "the connection was refused";
        if (error > 0 && error <= std::numeric_limits<int>::max()) {
          return "no connection could be made: " + host->ErrorText(static_cast<int>(error));
        }
        return "no connection could be made";
      }
      case CURLE_OPERATION_TIMEDOUT:
        if (Clock::now() + std::chrono::milliseconds(50) >= t.deadline) {
          return "no answer within " + Seconds(options.deadline) + " (see --timeout)";
        }
        return "timed out: " + detail;
      case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        curl.easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        if (UnknownAuthority(verify)) return "its certificate is signed by no authority trusted here (see --ca-bundle)";
        return "its certificate does not check out: " + detail;
      }
      case CURLE_SSL_CACERT_BADFILE:
        return "the certificates of the authorities given could not be used: " + detail;
      case CURLE_SSL_CONNECT_ERROR:
        return "the TLS handshake failed: " + detail;
      case CURLE_TOO_MANY_REDIRECTS:
        return "it redirected more than 5 times, as a loop of redirects does";
      case CURLE_UNSUPPORTED_PROTOCOL:
        if (t.status >= 300 && t.status <= 399) {
          return StartsWithNoCase(t.url, "https://") ? "a redirect from https to another protocol was refused"
                                                     : "a redirect to a protocol other than http or https was refused";
        }
        return detail;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return "the connection was dropped before a whole answer came: " + detail;
      default:
        return detail;
    }
  }

  void Finish(CURL* easy, CURLcode code) {
    const auto found = active.find(easy);
    const std::shared_ptr<Transfer> transfer = found->second;
    active.erase(found);
    Transfer& t = *transfer;
    const bool cut_by_us = code == CURLE_WRITE_ERROR && t.enough;
    if (t.lied) {
      t.why = "it sent more than the range asked for";
    } else if (t.too_big) {
      t.why = "it sent a listing page larger than any S3 sends";
    } else if (code != CURLE_OK && !cut_by_us) {
      t.why = CauseOf(easy, t, code);
    }
    curl.multi_remove_handle(multi, easy);
    idle.push_back(easy);
    if (t.lied || t.too_big) return Complete(t, RemoteOutcome::Network);
    if (code != CURLE_OK && !cut_by_us) {
      if (WorthRetrying(code) && t.tries < kMostTries) return Retry(transfer);
      return Complete(t, RemoteOutcome::Network);
    }
    if (SaysOtherRegion(t)) {
      // Once, to the region the store named: on AWS at that region's
      // address, on another store at the same one, signed for it. The
      // request is the same, so it is no further try.
      t.region_followed = true;
      {
        const std::lock_guard<std::mutex> hold(regions_lock);
        bucket_regions[t.bucket] = t.bucket_region;
      }
      Address(t, t.bucket_region);
      --t.tries;
      return Start(transfer);
    }
    if (t.status == 404) {
      return Complete(t, ErrorCodeOf(t.body) == "NoSuchBucket" ? RemoteOutcome::NoBucket : RemoteOutcome::NotFound);
    }
    if (t.status == 401 || t.status == 403) return Complete(t, RemoteOutcome::Denied);
    t.why = "it answered " + std::to_string(t.status);
    if (IsThrottledOrBusy(t.status)) {
      if (t.tries < kMostTries) return Retry(transfer);
      return Complete(t, RemoteOutcome::Network);
    }
    if (t.kind == Transfer::Kind::List) {
      return Complete(t, t.status == 200 ? RemoteOutcome::Read : RemoteOutcome::Network);
    }
    const RemoteOutcome outcome = CheckHead(t, code == CURLE_OK);
    if (outcome == RemoteOutcome::Network && (t.status == 200 || t.status == 206 || t.status == 416)) {
      t.why = "its answer (" + std::to_string(t.status) + ") did not match the range asked for";
    }
    Complete(t, outcome);
  }

  void Run() {
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> arrived;
      {
        const std::lock_guard<std::mutex> hold(lock);
        if (stopping) break;
        arrived.swap(queued);
      }
      for (const auto& transfer : arrived) Admit(transfer);
      const Clock::time_point now = Clock::now();
      auto due = std::partition(backing_off.begin(), backing_off.end(),
                                [&](const std::shared_ptr<Transfer>& t) { return t->retry_at > now; });
      std::vector<std::shared_ptr<Transfer>> again(due, backing_off.end());
      backing_off.erase(due, backing_off.end());
      for (const auto& transfer : again) Start(transfer);

      int running = 0;
      curl.multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
      }
      AdmitWaiting();
      auto timeout = std::chrono::milliseconds(1000);
      for (const auto& transfer : backing_off) {
        const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(transfer->retry_at - Clock::now());
        timeout = std::clamp(until + std::chrono::milliseconds(1), std::chrono::milliseconds(1), timeout);
      }
      curl.multi_poll(multi, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
    }
    // The run is over: what is still under way is dropped unanswered, and
    // no place freed goes to another.
    ending = true;
    for (auto& [easy, transfer] : active) {
      curl.multi_remove_handle(multi, easy);
      curl.easy_cleanup(easy);
      Complete(*transfer, RemoteOutcome::Interrupted);
    }
    active.clear();
    for (const auto& transfer : backing_off) Complete(*transfer, RemoteOutcome::Interrupted);
    for (const auto& [origin, waiting] : server_queue) {
      for (const auto& transfer : waiting) Complete(*transfer, RemoteOutcome::Interrupted);
    }
    std::deque<std::shared_ptr<Transfer>> never_started;
    {
      const std::lock_guard<std::mutex> hold(lock);
      never_started.swap(queued);
    }
    for (const auto& transfer : never_started) Complete(*transfer, RemoteOutcome::Interrupted);
  }
};

std::shared_ptr<Remote> Remote::Open(const sys::System& system, const RemoteOptions& options, std::string& why) {
  void* const library = system.host.LoadHttpLibrary(why);
  if (library == nullptr) return nullptr;
  auto engine = std::make_shared<Engine>();
  if (!engine->curl.Load(system.host, library, why)) return nullptr;
  // Safe to call more than once, and from several threads where the library
  // was built to be (every distribution's is).
  if (engine->curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    why = "libcurl could not be set up";
    return nullptr;
  }
  engine->host = &system.host;
  engine->options = options;
  engine->options.most_per_host = std::max(1U, options.most_per_host);
  engine->multi = engine->curl.multi_init();
  if (engine->multi == nullptr) {
    why = "libcurl could not be set up";
    return nullptr;
  }
  engine->curl.multi_setopt(engine->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(options.most_in_flight));
  engine->curl.multi_setopt(engine->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  const int error =
      sys::StartSharingThread<Engine>(system.host, engine, [](const std::shared_ptr<Engine>& e) { e->Run(); });
  if (error != 0) {
    why = "no thread could be started for the requests: " + system.host.ErrorText(-error);
    return nullptr;
  }
  auto remote = std::shared_ptr<Remote>(new Remote(std::move(engine)));
  return remote;
}
Remote::Remote(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

Remote::~Remote() {
  {
    const std::lock_guard<std::mutex> hold(engine_->lock);
    engine_->stopping = true;
  }
  engine_->curl.multi_wakeup(engine_->multi);
}

bool Remote::S3Ready(const sys::System& system, std::string& problem) {
  const std::lock_guard<std::mutex> hold(engine_->settings_lock);
  if (!engine_->settings_found) {
    engine_->settings_found = true;
    engine_->settings_ready =
        FindS3Settings(system, engine_->options.sign, engine_->settings, engine_->settings_problem);
  }
  problem = engine_->settings_problem;
  return engine_->settings_ready;
}

namespace {

// The transfer of a head, ready to send; nullopt, with `head` the answer,
// where no request can be made.
std::optional<std::shared_ptr<Transfer>> HeadTransfer(Remote& remote, Remote::Engine& engine, const sys::System& system,
                                                      std::string_view name, std::size_t want, RemoteHead& head) {
  auto transfer = std::make_shared<Transfer>();
  transfer->want = std::clamp<std::size_t>(want, 1, sizeof head.bytes);
  if (IsS3Name(name)) {
    std::optional<S3Location> location = ParseS3Name(name);
    std::string problem;
    if (!location || !remote.S3Ready(system, problem)) return std::nullopt;
    transfer->s3 = true;
    transfer->bucket = location->bucket;
    transfer->address = [location = std::move(*location)](const S3Settings& settings) {
      return ObjectUrl(settings, location);
    };
    engine.Address(*transfer, engine.RegionOf(transfer->bucket));
  } else {
    std::optional<std::string> url = UrlToSend(name);
    if (!url) {
      head.outcome = RemoteOutcome::BadName;
      return std::nullopt;
    }
    transfer->url = std::move(*url);
  }
  return transfer;
}

// What a done transfer of a head brought.
RemoteHead HeadOf(Remote::Engine& engine, const Transfer& transfer, RemoteOutcome outcome) {
  RemoteHead head;
  head.outcome = outcome;
  if (head.outcome == RemoteOutcome::NoBucket) head.outcome = RemoteOutcome::NotFound;
  if (head.outcome == RemoteOutcome::Network) {
    const std::lock_guard<std::mutex> hold(engine.lock);
    head.cause = {transfer.origin, transfer.why};
  }
  if (head.outcome != RemoteOutcome::Read) return head;
  head.count = transfer.body.size();
  std::memcpy(head.bytes, transfer.body.data(), head.count);
  head.length = transfer.content_length;
  return head;
}

}  // namespace

RemoteHead Remote::ReadHead(const sys::System& system, std::string_view name, std::size_t want) {
  RemoteHead head;
  const std::optional<std::shared_ptr<Transfer>> transfer = HeadTransfer(*this, *engine_, system, name, want, head);
  if (!transfer) return head;
  const RemoteOutcome outcome = engine_->Carry(system, *transfer);
  return HeadOf(*engine_, **transfer, outcome);
}

void Remote::ReadHeadThen(const sys::System& system, std::string_view name, std::size_t want,
                          std::function<void(const RemoteHead&)> done) {
  RemoteHead head;
  const std::optional<std::shared_ptr<Transfer>> transfer = HeadTransfer(*this, *engine_, system, name, want, head);
  if (!transfer) return done(head);
  Transfer& carried = **transfer;
  // The transfer is alive while its `then` runs, on the engine's thread.
  carried.then = [&carried, &engine = *engine_, done = std::move(done)] {
    done(HeadOf(engine, carried, carried.outcome));
  };
  // A run being stopped makes no more requests: the answer is that.
  if (!engine_->Send(*transfer)) {
    carried.outcome = RemoteOutcome::Interrupted;
    std::exchange(carried.then, nullptr)();
  }
}

RemoteOutcome Remote::List(const sys::System& system, std::string_view name, const ListedEach& each) {
  const std::optional<S3Location> location = ParseS3Name(name);
  std::string problem;
  if (!location || !S3Ready(system, problem)) return RemoteOutcome::Network;
  // Each object's name begins as the listed one does, scheme and all.
  const std::string start = std::string(name.substr(0, name.find("://") + 3)) + location->bucket + "/";
  ListingPages pages;
  std::string token;
  for (;;) {
    auto transfer = std::make_shared<Transfer>();
    transfer->kind = Transfer::Kind::List;
    transfer->s3 = true;
    transfer->bucket = location->bucket;
    // Copies: an answer a break left behind may still be redirected.
    transfer->address = [bucket = location->bucket, prefix = location->key, token](const S3Settings& settings) {
      return ListUrl(settings, bucket, prefix, token);
    };
    engine_->Address(*transfer, engine_->RegionOf(transfer->bucket));
    const RemoteOutcome outcome = engine_->Carry(system, transfer);
    if (outcome != RemoteOutcome::Read) return outcome;
    const std::optional<ListPage> page = ParseListPage(transfer->body);
    // A page that leads back where the listing has been would list it again.
    if (!page || !pages.Take(*page)) {
      engine_->NoteCause(transfer->origin, !page ? "it sent a listing page that could not be read"
                                                 : "its listing led back to pages it had already given");
      return RemoteOutcome::Network;
    }
    for (const ListedObject& object : page->objects) {
      if (!each(start + object.key, object.size)) return RemoteOutcome::Interrupted;
    }
    if (!page->truncated) return RemoteOutcome::Read;
    token = page->next_token;
  }
}

std::vector<RemoteCause> Remote::TakeCauses() {
  const std::lock_guard<std::mutex> hold(engine_->lock);
  std::vector<RemoteCause> taken;
  taken.swap(engine_->causes_untaken);
  return taken;
}

}  // namespace tavik::sources
