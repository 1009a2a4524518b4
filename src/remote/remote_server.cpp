/*
 * Runs the remote HTTP(S) and WebSocket server on its own Asio thread. It accepts connections and
 * reads each request header under time limits. Then it authenticates by login cookie, HTTP Basic
 * or the login form, routes /api requests and answers with a TReply. Work on the schedule goes to
 * TRemoteApi on its Qt thread through queued calls, and password checks, log files and audio
 * listings go to a one-thread worker pool; both post their results back to the IO thread by
 * cancelling a timer the waiting coroutine sleeps on. The login, rate-limit and live-client state
 * is touched only on the IO thread, and other threads reach it by posting. Start must succeed
 * before requests are served, and the destructor closes the acceptor and joins both threads.
 */
#include "remote/remote_server.h"

#include <sodium.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <unistd.h>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/audit.h"
#include "audio/audio_devices.h"
#include "audio/output_state.h"
#include "model/clock.h"
#include "remote/event_json.h"
#include "remote/password.h"
#include "remote/remote_api.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

namespace {

// Bodies are read only after the header passes authentication; a declared Content-Length above
// this is refused with 413 before any body byte is read.
constexpr size_t kBodyLimit = 1024 * 1024;
// Applied to every request's parser, so a header larger than 16 KiB ends the read and with it the
// connection.
constexpr size_t kHeaderLimit = 16 * 1024;
// The whole header must come within this: a slow-loris client is cut off.
constexpr auto kHeaderTime = 10s;
// Armed once after the header is accepted, so the whole body must arrive within it, not each
// chunk.
constexpr auto kBodyTime = 30s;
// Armed before each response write; a client that stops reading for this long loses the
// connection.
constexpr auto kWriteTime = 30s;
// What the session's thread may take for one request before the client hears 503.
constexpr auto kSessionTime = 5s;
// After refusing a body it did not read, the server drains it this long before closing, so
// the client can read the answer instead of a reset.
constexpr auto kDrainTime = 2s;
// Draining ends at whichever comes first: kDrainTime, the peer closing, or 4 MiB thrown away.
constexpr size_t kDrainBytes = 4 * kBodyLimit;
// When this many connections are open, Accept closes each new socket at once without an answer.
constexpr size_t kMaxConnections = 1000;
// Each wrong password moves the address's BusyUntil this much later, so wrong answers to one
// address are spaced a second apart.
constexpr auto kWrongDelay = 1s;
// Ten wrong passwords from one address within a rolling minute make every further check Limited
// (429) until the oldest is a minute old.
constexpr size_t kWrongPerMinute = 10;
// A cookie login unused for 12 hours is dropped, when it is next presented or when a new login is
// made.
constexpr auto kLoginIdle = 12h;
// Beyond this many logins, NewLogin evicts the one used least recently.
constexpr size_t kMaxLogins = 1000;
// Messages waiting for one live client beyond this drop the oldest.
constexpr size_t kLiveQueue = 256;
// /health answers 503 once the schedule thread's last sign of life is older than this.
constexpr int64_t kHealthTickerMs = 5000;
// kHistoryDefault applies when /api/history has no limit; kHistoryMax matches the range named in
// that route's error text.
constexpr size_t kHistoryDefault = 100;
constexpr size_t kHistoryMax = 10000;
// The one cookie name used to read the token and to set or clear it at login and logout.
constexpr const char* kCookie = "sonarelle_session";

// Maps the suffix case-insensitively: "Logo.PNG" gives image/png; any suffix not listed gives
// application/octet-stream.
std::string ContentTypeOf(const QString& Name) {
  const QString suffix = QFileInfo(Name).suffix().toLower();
  if (suffix == QLatin1String("html")) {
    return "text/html; charset=utf-8";
  }
  if (suffix == QLatin1String("js")) {
    return "text/javascript; charset=utf-8";
  }
  if (suffix == QLatin1String("css")) {
    return "text/css; charset=utf-8";
  }
  if (suffix == QLatin1String("json")) {
    return "application/json";
  }
  if (suffix == QLatin1String("svg")) {
    return "image/svg+xml";
  }
  if (suffix == QLatin1String("png")) {
    return "image/png";
  }
  return "application/octet-stream";
}

// Loaded once in Start; each reply copies Body out of it.
struct TStaticFile {
  std::string Body;
  std::string ContentType;
};

// Returns the process start as Unix seconds for /metrics, falling back to the current time when
// either /proc file cannot be read or parsed.
double ProcessStartSeconds() {
  // Field 22 of /proc/self/stat: clock ticks after boot; btime in /proc/stat: the boot.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself hold spaces or ')', so the last ')' is
  // taken as its end.
  const size_t close = text.rfind(')');
  double boot = 0;
  std::ifstream all("/proc/stat");
  for (std::string line; std::getline(all, line);) {
    // rfind at position 0 is a starts-with test for the btime line.
    if (line.rfind("btime ", 0) == 0) {
      boot = std::stod(line.substr(6));
    }
  }
  if (close == std::string::npos || boot == 0) {
    return static_cast<double>(std::time(nullptr));
  }
  // Skipping ") " makes the first word read field 3, the state.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name, the state is field 3; start time is field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  // Start ticks over ticks per second, added to boot time: boot 1000, 500 ticks at 100 per second
  // gives 1005.
  return boot + std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Shared by Publish, which fills Queue, by ServeLive, which writes it out, and by ReadLive, which
// sets Closed; Wake waits at the far future and is cancelled to rouse the writer.
struct TLiveClient {
  explicit TLiveClient(const asio::any_io_executor& Executor) : Wake(Executor) {}
  std::deque<std::string> Queue;
  asio::steady_timer Wake;
  bool Closed = false;
};

// Shared between OnSession's coroutine and the call queued on the session thread; Timer is both
// the 5 s limit and the wake-up, and a set Reply means the session answered in time.
struct TPending {
  explicit TPending(const asio::any_io_executor& Executor) : Timer(Executor) {}
  asio::steady_timer Timer;
  std::optional<TReply> Reply;
};

// NoCredentials (no usable cookie or Basic header) and Wrong become 401, Limited becomes 429 with
// Retry-After.
enum class TAuth { Granted, NoCredentials, Wrong, Limited };

// Only spaces and tabs are removed, from both ends.
std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) {
    Text.remove_prefix(1);
  }
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) {
    Text.remove_suffix(1);
  }
  return Text;
}

// Splits on ';', trims each pair and returns the first exact name match: "a=1; b=2" with name "b"
// gives "2"; a pair without '=' is skipped.
std::optional<std::string> CookieValue(std::string_view Header, std::string_view Name) {
  while (!Header.empty()) {
    const size_t end = Header.find(';');
    const std::string_view pair = Trim(Header.substr(0, end));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == Name) {
      return std::string(pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) {
      break;
    }
    Header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The password of "Basic base64(user:password)"; nullopt when the header is not that.
std::optional<std::string> BasicPassword(std::string_view Header) {
  // The scheme is matched case-insensitively and must be followed by a space.
  Header = Trim(Header);
  if (Header.size() < 6 || !beast::iequals(beast::string_view(Header.data(), 6), "basic ")) {
    return std::nullopt;
  }
  const std::string_view encoded = Trim(Header.substr(6));
  // Base64 decodes to fewer bytes than it has characters, so a buffer of the encoded size
  // suffices; it is cut to the decoded length below.
  std::string decoded(encoded.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  decoded.resize(length);
  // Only the first colon splits user from password, and the user part is ignored: "u:p:q" gives
  // "p:q".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  return decoded.substr(colon + 1);
}

// 32 random bytes as 64 hex digits: the value of a login cookie.
std::string RandomToken() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // One byte more than the hex digits for the terminating NUL that sodium_bin2hex writes.
  char hex[bytes.size() * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes.data(), bytes.size());
  return hex;
}

// The query's value of Name; nullopt when absent.
std::optional<std::string> QueryValue(std::string_view Query, std::string_view Name) {
  while (!Query.empty()) {
    const size_t end = Query.find('&');
    const std::string_view pair = Query.substr(0, end);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == Name) {
      return equals == std::string_view::npos ? std::string()
                                              : std::string(pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) {
      break;
    }
    Query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Re-wraps Beast's string view as a std::string_view over the same bytes, without copying.
std::string_view View(beast::string_view Text) {
  return {Text.data(), Text.size()};
}

// Every method other than GET and HEAD must pass CheckChange before its body is read.
bool StateChanging(http::verb Method) {
  return Method != http::verb::get && Method != http::verb::head;
}

}  // namespace

// True for the literal "localhost" or any parseable loopback address; text that does not parse
// gives false.
bool IsLoopbackAddress(const std::string& Address) {
  if (Address == "localhost") {
    return true;
  }
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(Address, ec);
  return !ec && address.is_loopback();
}

// The server's whole state, owned through a shared_ptr by TRemoteServer; the fields above the
// IO-thread line are filled in Start before the thread runs and only read afterwards.
struct TRemoteServer::TCore {
  using TRequest = http::request<http::string_body>;
  using TParser = http::request_parser<http::string_body>;

  TCore(TRemoteApi& TheApi, TRemoteOptions TheOptions)
      : Api(TheApi), Options(std::move(TheOptions)) {}

  TRemoteApi& Api;
  const TRemoteOptions Options;
  // Computed once in Start and handed to each Metrics call.
  double StartSeconds = 0;
  // Keyed by bare file name; the path "/" is looked up as index.html.
  std::map<std::string, TStaticFile> Files;
  // Random on each Start, so the cached password hash depends on a key held only by this process.
  std::array<unsigned char, crypto_generichash_KEYBYTES> CacheKey{};

  // IO thread only from here.
  size_t Connections = 0;
  struct TLogin {
    TSteady::time_point LastUse;
  };
  // Token to last use; LoggedIn refreshes LastUse, so the 12-hour limit counts from the last
  // request.
  std::map<std::string, TLogin> Logins;
  struct TAddress {
    std::deque<TSteady::time_point> Wrong;
    TSteady::time_point BusyUntil;
  };
  // Created on first lookup by operator[]; Wrong holds the times of recent wrong passwords and
  // BusyUntil spaces their answers.
  std::map<std::string, TAddress> Addresses;
  // Each open WebSocket client; Publish queues every message to all of them.
  std::set<std::shared_ptr<TLiveClient>> Live;
  // A keyed hash of the password last found right, so Basic on every request costs one
  // Argon2id check, not one each.
  std::optional<std::array<unsigned char, crypto_generichash_BYTES>> KnownGood;

  // Set only when a certificate file is configured; otherwise connections are plain HTTP.
  std::optional<asio::ssl::context> Tls;
  // Destroyed before the maps above, so coroutines ended with it still find them.
  asio::io_context Io{1};
  // One thread for the slow or blocking work: password hashing, log files and audio output
  // listing.
  asio::thread_pool Worker{1};
  tcp::acceptor Acceptor{Io};
  // Runs Io.run(); joined in the destructor.
  std::thread Thread;
  // Atomic because Port() reads it from other threads; it holds the port actually bound, which
  // matters when Options.Port asks the system to choose one.
  std::atomic<uint16_t> BoundPort{0};

  // ---- calls to other threads ----

  awaitable<TReply> OnSession(const std::function<TReply(TRemoteApi&)>& Work) {
    // The timer is armed before the call is queued, so a session that never runs the call still
    // ends the wait after kSessionTime.
    auto pending = std::make_shared<TPending>(co_await asio::this_coro::executor);
    pending->Timer.expires_after(kSessionTime);
    std::weak_ptr<TPending> weak = pending;
    TRemoteApi* api = &Api;
    // A queued call runs on the thread of the Api object through the Qt event loop, the thread
    // that owns the schedule session.
    QMetaObject::invokeMethod(
        api,
        [api, weak, Work] {
          // Gone when the client gave up: the command is not run late.
          const std::shared_ptr<TPending> waiting = weak.lock();
          if (!waiting) {
            return;
          }
          TReply reply = Work(*api);
          // The reply goes back through the IO executor because TPending is touched only there;
          // cancelling the timer ends the wait early.
          asio::post(waiting->Timer.get_executor(), [waiting, reply = std::move(reply)]() mutable {
            waiting->Reply = std::move(reply);
            waiting->Timer.cancel();
          });
        },
        Qt::QueuedConnection);
    error_code ec;
    // The wait ends by cancel or by expiry; which one does not matter, only whether Reply is set.
    co_await pending->Timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (pending->Reply) {
      co_return std::move(*pending->Reply);
    }
    // A session busy for 6 s gives 503 here; once the coroutine ends, pending is freed, so a call
    // still queued finds nothing to lock and does not run.
    co_return ErrorReply(503, "The schedule does not answer");
  }

  // Not a coroutine lambda: what such a lambda captures does not reliably outlive its first
  // suspension with GCC 12.
  template <class TResult>
  awaitable<TResult> OnWorker(const std::function<TResult()>& Work) {
    struct TWaiting {
      explicit TWaiting(const asio::any_io_executor& Executor) : Timer(Executor) {}
      asio::steady_timer Timer;
      std::optional<TResult> Result;
    };
    auto waiting = std::make_shared<TWaiting>(co_await asio::this_coro::executor);
    // Parked at the far future, so only the posted cancel ends the wait.
    waiting->Timer.expires_at(TSteady::time_point::max());
    asio::post(Worker, [waiting, Work] {
      TResult result = Work();
      asio::post(waiting->Timer.get_executor(), [waiting, result = std::move(result)]() mutable {
        waiting->Result = std::move(result);
        waiting->Timer.cancel();
      });
    });
    error_code ec;
    // Loops until Result is set, so a wait that ends for any other reason simply waits again.
    while (!waiting->Result) {
      co_await waiting->Timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    co_return std::move(*waiting->Result);
  }

  // ---- authentication ----

  std::array<unsigned char, crypto_generichash_BYTES> Keyed(const std::string& Password) const {
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(Password.data()), Password.size(),
                       CacheKey.data(), CacheKey.size());
    return hash;
  }

  // Seconds until the address may try again; 0 when it may now.
  int64_t RetryAfter(const std::string& Peer) {
    TAddress& address = Addresses[Peer];
    const auto now = TSteady::now();
    while (!address.Wrong.empty() && now - address.Wrong.front() >= 1min) {
      address.Wrong.pop_front();
    }
    if (address.Wrong.size() < kWrongPerMinute) {
      return 0;
    }
    return std::chrono::ceil<std::chrono::seconds>(address.Wrong.front() + 1min - now).count();
  }

  // Order matters: a limited address is refused before any check, even with the right password; a
  // cached match skips Argon2id; only then is the hash checked on the worker.
  awaitable<TAuth> CheckPassword(const std::string& Password, const std::string& Peer) {
    if (RetryAfter(Peer) > 0) {
      co_return TAuth::Limited;
    }
    const auto keyed = Keyed(Password);
    if (KnownGood && sodium_memcmp(KnownGood->data(), keyed.data(), keyed.size()) == 0) {
      co_return TAuth::Granted;
    }
    const std::string hash = Options.PasswordHash;
    // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
    const std::function<bool()> work = [hash, Password] { return PasswordMatches(hash, Password); };
    // The Argon2id check runs on the worker so the IO thread keeps serving other connections.
    const bool right = co_await OnWorker<bool>(work);
    if (right) {
      KnownGood = keyed;
      co_return TAuth::Granted;
    }
    std::cerr << "sonarelle: remote access: wrong password from " << Peer << std::endl;
    TAddress& address = Addresses[Peer];
    address.Wrong.push_back(TSteady::now());
    // One wrong answer a second per address, however many it sends at once; others wait
    // for nothing.
    address.BusyUntil = std::max(address.BusyUntil, TSteady::now()) + kWrongDelay;
    // Three wrong answers from one address arriving together finish about 1, 2 and 3 seconds
    // later; other addresses are not delayed.
    asio::steady_timer delay(co_await asio::this_coro::executor, address.BusyUntil);
    error_code ec;
    co_await delay.async_wait(asio::redirect_error(use_awaitable, ec));
    co_return TAuth::Wrong;
  }

  // True only for a cookie whose token is known and was used within the last 12 hours; an expired
  // token is erased here and a valid one has its LastUse refreshed.
  bool LoggedIn(const TRequest& Request) {
    const auto header = Request.find(http::field::cookie);
    if (header == Request.end()) {
      return false;
    }
    const std::optional<std::string> token = CookieValue(View(header->value()), kCookie);
    if (!token) {
      return false;
    }
    const auto login = Logins.find(*token);
    if (login == Logins.end()) {
      return false;
    }
    if (TSteady::now() - login->second.LastUse > kLoginIdle) {
      Logins.erase(login);
      return false;
    }
    login->second.LastUse = TSteady::now();
    return true;
  }

  // The cookie is tried before Basic; a malformed Basic header counts as no credentials, not as a
  // wrong password, so it does not feed the rate limit.
  awaitable<TAuth> Authenticate(const TRequest& Request, const std::string& Peer) {
    if (LoggedIn(Request)) {
      co_return TAuth::Granted;
    }
    const auto header = Request.find(http::field::authorization);
    if (header == Request.end()) {
      co_return TAuth::NoCredentials;
    }
    const std::optional<std::string> password = BasicPassword(View(header->value()));
    if (!password) {
      co_return TAuth::NoCredentials;
    }
    co_return co_await CheckPassword(*password, Peer);
  }

  // Purges expired logins, then, if 1000 remain, evicts the least recently used by a linear scan,
  // then stores a fresh token.
  std::string NewLogin() {
    const auto now = TSteady::now();
    for (auto login = Logins.begin(); login != Logins.end();) {
      login = now - login->second.LastUse > kLoginIdle ? Logins.erase(login) : std::next(login);
    }
    if (Logins.size() >= kMaxLogins) {
      auto oldest = Logins.begin();
      for (auto login = Logins.begin(); login != Logins.end(); ++login) {
        if (login->second.LastUse < oldest->second.LastUse) {
          oldest = login;
        }
      }
      Logins.erase(oldest);
    }
    std::string token = RandomToken();
    Logins[token] = TLogin{now};
    return token;
  }

  // Limited becomes 429 with Retry-After, and everything else 401.
  TReply AuthRefusal(TAuth Auth, const std::string& Peer, const TRequest& Request) {
    if (Auth == TAuth::Limited) {
      TReply reply = ErrorReply(429, "Too many wrong passwords; try again later");
      reply.Headers.emplace_back("Retry-After",
                                 std::to_string(std::max<int64_t>(1, RetryAfter(Peer))));
      return reply;
    }
    TReply reply = ErrorReply(401, Auth == TAuth::Wrong ? "Wrong password" : "Log in first");
    // The page logs in with its own form; a browser's Basic dialog would stand in its way.
    if (Request.find(http::field::cookie) == Request.end() &&
        Request.find("X-Requested-With") == Request.end()) {
      reply.Headers.emplace_back("WWW-Authenticate", R"(Basic realm="Sonarelle", charset="UTF-8")");
    }
    return reply;
  }

  // ---- requests ----

  std::optional<TReply> CheckChange(const TRequest& Request, bool Secure) {
    const auto type = Request.find(http::field::content_type);
    const std::string_view media =
        type == Request.end() ? std::string_view()
                              : Trim(View(type->value()).substr(0, View(type->value()).find(';')));
    if (!beast::iequals(beast::string_view(media.data(), media.size()), "application/json")) {
      return ErrorReply(403, "A change needs Content-Type: application/json");
    }
    const auto origin = Request.find(http::field::origin);
    if (origin != Request.end()) {
      const auto host = Request.find(http::field::host);
      const std::string own = std::string(Secure ? "https://" : "http://") +
                              (host == Request.end() ? std::string() : std::string(host->value()));
      if (host == Request.end() || origin->value() != own) {
        return ErrorReply(403, "The request comes from another site");
      }
    }
    return std::nullopt;
  }

  // The age is measured on the same steady clock the Api stamps; ok needs both a fresh ticker and
  // some output device, and a fallback device still counts: age 7000 ms gives 503.
  TReply Health() {
    const int64_t ageMs = (SteadyClockNs() - Api.AliveSteadyNs()) / 1000000;
    const TOutputState output = OutputState();
    const char* state = output.Device.empty() ? "none" : output.Fallback ? "fallback" : "ok";
    const bool ok = ageMs <= kHealthTickerMs && !output.Device.empty();
    return JsonReply(ok ? 200 : 503, JsonText(nlohmann::ordered_json{
                                         {"ok", ok}, {"ticker_age_ms", ageMs}, {"output", state}}));
  }

  // Only names in Files are served: "/" becomes "index.html" and any other path loses its leading
  // slash, so "/a/b" looks up "a/b".
  std::optional<TReply> StaticFile(const std::string& Path) {
    const std::string name = Path == "/" ? "index.html" : Path.substr(1);
    const auto file = Files.find(name);
    if (file == Files.end()) {
      return std::nullopt;
    }
    TReply reply;
    reply.Body = file->second.Body;
    reply.ContentType = file->second.ContentType;
    // Keeps the page's scripts, styles and connections to its own origin, allows WebSocket
    // connections and forbids framing.
    reply.Headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'self'; img-src 'self' data:; connect-src 'self' ws: wss:; "
        "frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
    return reply;
  }

  // The routes that need the body, once it is read and the request is authenticated.
  awaitable<TReply> Route(const TRequest& Request, const std::string& Path,
                          const std::string& Query) {
    const http::verb method = Request.method();
    // Built once; group 1 is the id text, group 2 the optional /play or /stop.
    static const QRegularExpression eventPath(
        QStringLiteral("^/api/events/([^/]*)(/play|/stop)?$"));
    static const QRegularExpression dayPath(QStringLiteral("^/api/day/(.*)$"));
    auto wrongMethod = [] { return ErrorReply(405, "This route does not take that method"); };

    if (Path == "/api/status") {
      if (method != http::verb::get)
        co_return wrongMethod();
      const std::function<TReply(TRemoteApi&)> work = [](TRemoteApi& On) { return On.Status(); };
      co_return co_await OnSession(work);
    }
    if (Path == "/api/events") {
      if (method == http::verb::get) {
        const std::function<TReply(TRemoteApi&)> work = [](TRemoteApi& On) { return On.Events(); };
        co_return co_await OnSession(work);
      }
      if (method != http::verb::post)
        co_return wrongMethod();
      TEventFields fields;
      TFieldError error;
      if (!DecodeEventFields(Request.body(), fields, error)) {
        co_return JsonReply(400, ErrorBody(error));
      }
      const std::function<TReply(TRemoteApi&)> work = [fields](TRemoteApi& On) {
        return On.AddEvent(fields);
      };
      co_return co_await OnSession(work);
    }
    const QRegularExpressionMatch event = eventPath.match(QString::fromStdString(Path));
    if (event.hasMatch()) {
      // An id that does not parse is answered as an unknown event (404), not as a bad request.
      const std::optional<uint64_t> id = EventIdFromText(event.captured(1).toStdString());
      const QString action = event.captured(2);
      if (!action.isEmpty()) {
        if (method != http::verb::post)
          co_return wrongMethod();
        if (!id)
          co_return ErrorReply(404, "No event has this id");
        const bool play = action == QLatin1String("/play");
        const std::function<TReply(TRemoteApi&)> work = [play, id = *id](TRemoteApi& On) {
          return play ? On.PlayEvent(id) : On.StopEvent(id);
        };
        co_return co_await OnSession(work);
      }
      if (method == http::verb::put) {
        TEventFields fields;
        TFieldError error;
        // The body is decoded before the id is checked, so a malformed body gives 400 even when
        // the id is unknown.
        if (!DecodeEventFields(Request.body(), fields, error)) {
          co_return JsonReply(400, ErrorBody(error));
        }
        if (!id)
          co_return ErrorReply(404, "No event has this id");
        const std::function<TReply(TRemoteApi&)> work = [fields, id = *id](TRemoteApi& On) {
          return On.ReplaceEvent(id, fields);
        };
        co_return co_await OnSession(work);
      }
      if (method == http::verb::delete_) {
        if (!id)
          co_return ErrorReply(404, "No event has this id");
        const std::function<TReply(TRemoteApi&)> work = [id = *id](TRemoteApi& On) {
          return On.DeleteEvent(id);
        };
        co_return co_await OnSession(work);
      }
      if (method == http::verb::get) {
        if (!id)
          co_return ErrorReply(404, "No event has this id");
        // Reuses the full Events() listing and picks the entry whose "id" equals the id's text;
        // none matching gives 404.
        const std::function<TReply(TRemoteApi&)> work = [id = *id](TRemoteApi& On) {
          TReply all = On.Events();
          for (const auto& item : nlohmann::json::parse(all.Body)) {
            if (item["id"] == EventIdText(id)) {
              return JsonReply(200, JsonText(item));
            }
          }
          return ErrorReply(404, "No event has this id");
        };
        co_return co_await OnSession(work);
      }
      co_return wrongMethod();
    }
    if (Path == "/api/run" || Path == "/api/pause" || Path == "/api/stop-all") {
      if (method != http::verb::post)
        co_return wrongMethod();
      // The path is copied into the call, which runs on the session thread.
      const std::string which = Path;
      const std::function<TReply(TRemoteApi&)> work = [which](TRemoteApi& On) {
        return which == "/api/run" ? On.Run() : which == "/api/pause" ? On.Pause() : On.StopAll();
      };
      co_return co_await OnSession(work);
    }
    if (Path == "/api/history") {
      if (method != http::verb::get)
        co_return wrongMethod();
      // "limit=500" gives 500; "limit=0", "limit=abc" or "limit=10001" give 400 naming the field.
      size_t limit = kHistoryDefault;
      if (const std::optional<std::string> text = QueryValue(Query, "limit")) {
        bool number = false;
        const qlonglong value = QString::fromStdString(*text).toLongLong(&number);
        if (!number || value < 1 || value > static_cast<qlonglong>(kHistoryMax)) {
          co_return ErrorReply(400, "limit must be a whole number from 1 to 10000", "limit");
        }
        limit = static_cast<size_t>(value);
      }
      bool failures = false;
      if (const std::optional<std::string> text = QueryValue(Query, "failures")) {
        // Any value other than "0" or "1" is refused.
        if (*text != "0" && *text != "1") {
          co_return ErrorReply(400, "failures must be 0 or 1", "failures");
        }
        failures = *text == "1";
      }
      const std::string folder = Options.LogFolder;
      // ReadHistory reads files, so it runs on the worker; each line is placed in the JSON array
      // as it stands.
      const std::function<TReply()> work = [folder, limit, failures] {
        std::string body = "[";
        for (const std::string& line : ReadHistory(folder, limit, failures)) {
          // A comma goes before every line but the first.
          if (body.size() > 1) {
            body += ',';
          }
          // A line the disk damaged is given as text, never as broken JSON.
          body += nlohmann::json::accept(line) ? line : JsonText(nlohmann::json(line));
        }
        return JsonReply(200, body + "]");
      };
      co_return co_await OnWorker<TReply>(work);
    }
    if (Path == "/api/missed") {
      if (method != http::verb::get)
        co_return wrongMethod();
      // The files on the worker; only the lines of the last days go to the schedule's thread,
      // which sets them against what was due.
      const std::string folder = Options.LogFolder;
      const std::function<std::vector<TLoggedFiring>()> read = [folder] {
        // Keeps three days of lines, more than Missed needs for yesterday and today; a line whose
        // Due does not parse is kept.
        const QDateTime since = WallClockNow().addDays(-3);
        std::vector<TLoggedFiring> recent;
        for (TLoggedFiring& line : ReadLoggedFirings(folder)) {
          const QDateTime due =
              QDateTime::fromString(QString::fromStdString(line.Due), Qt::ISODate);
          if (!due.isValid() || due >= since) {
            recent.push_back(std::move(line));
          }
        }
        return recent;
      };
      // Two hops: the files are read on the worker, then the lines go to the session thread to be
      // set against what was due.
      const std::vector<TLoggedFiring> logged = co_await OnWorker<std::vector<TLoggedFiring>>(read);
      const std::function<TReply(TRemoteApi&)> work = [logged](TRemoteApi& On) {
        return On.Missed(logged);
      };
      co_return co_await OnSession(work);
    }
    if (Path == "/api/buildings") {
      if (method != http::verb::get)
        co_return wrongMethod();
      const std::function<TReply(TRemoteApi&)> work = [](TRemoteApi& On) { return On.Buildings(); };
      co_return co_await OnSession(work);
    }
    if (Path == "/api/holidays") {
      if (method == http::verb::get) {
        const std::function<TReply(TRemoteApi&)> work = [](TRemoteApi& On) {
          return On.Holidays();
        };
        co_return co_await OnSession(work);
      }
      if (method != http::verb::put)
        co_return wrongMethod();
      std::vector<THoliday> holidays;
      TFieldError error;
      if (!DecodeHolidays(Request.body(), holidays, error)) {
        co_return JsonReply(400, ErrorBody(error));
      }
      const std::function<TReply(TRemoteApi&)> work = [holidays](TRemoteApi& On) {
        return On.SetHolidays(holidays);
      };
      co_return co_await OnSession(work);
    }
    if (Path == "/api/day-types") {
      if (method != http::verb::get)
        co_return wrongMethod();
      const std::function<TReply(TRemoteApi&)> work = [](TRemoteApi& On) { return On.DayTypes(); };
      co_return co_await OnSession(work);
    }
    const QRegularExpressionMatch day = dayPath.match(QString::fromStdString(Path));
    if (day.hasMatch()) {
      if (method != http::verb::get)
        co_return wrongMethod();
      const QString text = day.captured(1);
      const QDate date = QDate::fromString(text, Qt::ISODate);
      if (!date.isValid() ||
          !QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(text).hasMatch()) {
        co_return ErrorReply(400, "The day must be a date as YYYY-MM-DD", "date");
      }
      const std::function<TReply(TRemoteApi&)> work = [date](TRemoteApi& On) {
        return On.Day(date);
      };
      co_return co_await OnSession(work);
    }
    if (Path == "/api/outputs") {
      if (method != http::verb::get)
        co_return wrongMethod();
      // Listing outputs may wait for the sound server, so it runs on the worker before the session
      // formats the answer.
      const std::function<std::vector<TAudioOutput>()> list = [] { return ListAudioOutputs(); };
      const std::vector<TAudioOutput> outputs = co_await OnWorker<std::vector<TAudioOutput>>(list);
      const std::function<TReply(TRemoteApi&)> work = [outputs](TRemoteApi& On) {
        return On.Outputs(outputs);
      };
      co_return co_await OnSession(work);
    }
    if (Path == "/metrics") {
      if (method != http::verb::get)
        co_return wrongMethod();
      // Copied so the call on the session thread needs nothing from the core.
      const double start = StartSeconds;
      const std::function<TReply(TRemoteApi&)> work = [start](TRemoteApi& On) {
        return On.Metrics(start);
      };
      co_return co_await OnSession(work);
    }
    if (Path == "/api/openapi.json") {
      if (method != http::verb::get)
        co_return wrongMethod();
      // Served from the loaded page files; if openapi.json is not among them, the request falls
      // through to 404.
      if (std::optional<TReply> file = StaticFile("/openapi.json")) {
        co_return *file;
      }
    }
    // Requires a login like every other /api route; erases the cookie's token if present and
    // always clears the cookie with Max-Age=0.
    if (Path == "/api/logout") {
      if (method != http::verb::post)
        co_return wrongMethod();
      TReply reply = JsonReply(204, "");
      if (const auto header = Request.find(http::field::cookie); header != Request.end()) {
        if (const auto token = CookieValue(View(header->value()), kCookie)) {
          Logins.erase(*token);
        }
      }
      reply.Headers.emplace_back(
          "Set-Cookie", std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
      co_return reply;
    }
    co_return ErrorReply(404, "No such route");
  }

  // Parses without exceptions; anything but an object with a string "password" gives 400 before
  // any password check.
  awaitable<TReply> Login(const TRequest& Request, const std::string& Peer, bool Secure) {
    const nlohmann::json body = nlohmann::json::parse(Request.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      co_return ErrorReply(400, "The body must be a JSON object with the password", "");
    }
    if (!body.contains("password") || !body["password"].is_string()) {
      co_return ErrorReply(400, "password must be a string", "password");
    }
    const std::string password = body["password"].get<std::string>();
    const TAuth auth = co_await CheckPassword(password, Peer);
    if (auth != TAuth::Granted) {
      co_return AuthRefusal(auth, Peer, Request);
    }
    TReply reply = JsonReply(204, "");
    // A fresh token becomes the cookie; Secure is added only over TLS, so the browser keeps it on
    // a plain connection too.
    reply.Headers.emplace_back("Set-Cookie", std::string(kCookie) + "=" + NewLogin() +
                                                 "; Path=/; HttpOnly; SameSite=Strict" +
                                                 (Secure ? "; Secure" : ""));
    co_return reply;
  }

  template <class TStream>
  awaitable<bool> Write(TStream& Stream, const TRequest& Request, const TReply& Reply,
                        bool KeepAlive) {
    // The status and HTTP version are copied from the reply and the request.
    http::response<http::string_body> response{static_cast<http::status>(Reply.Status),
                                               Request.version()};
    response.set(http::field::server, "Sonarelle");
    // Content-Type is left out only for an empty 204.
    if (!Reply.Body.empty() || Reply.Status != 204) {
      response.set(http::field::content_type, Reply.ContentType);
    }
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    // Reply headers are added after the fixed ones with insert, so they sit beside them rather
    // than replace them.
    for (const auto& [name, value] : Reply.Headers) {
      response.insert(name, value);
    }
    // HEAD gets the headers without the body.
    if (Request.method() != http::verb::head) {
      response.body() = std::move(Reply.Body);
    }
    response.keep_alive(KeepAlive);
    response.prepare_payload();
    beast::get_lowest_layer(Stream).expires_after(kWriteTime);
    error_code ec;
    co_await http::async_write(Stream, response, asio::redirect_error(use_awaitable, ec));
    // False on any write error, which ends the connection.
    co_return !ec;
  }

  // The client may still be sending a body the server will not read: it is taken and thrown
  // away for a while, so the answer reaches it rather than a reset.
  template <class TStream>
  awaitable<void> Drain(TStream& Stream) {
    // Half-closes the sending side first, so the client sees the answer's end while its leftover
    // body is read and thrown away.
    error_code ec;
    beast::get_lowest_layer(Stream).socket().shutdown(tcp::socket::shutdown_send, ec);
    beast::get_lowest_layer(Stream).expires_after(kDrainTime);
    std::array<char, 16384> sink{};
    size_t drained = 0;
    // Stops on any read error, including end of stream or the drain timer, or after kDrainBytes.
    while (!ec && drained < kDrainBytes) {
      drained += co_await Stream.async_read_some(asio::buffer(sink),
                                                 asio::redirect_error(use_awaitable, ec));
    }
  }

  // Discards whatever the client sends; a read error (close, idle timeout, or a message over 64
  // KiB) marks the client closed and wakes the writer so ServeLive ends.
  template <class TSocket>
  static awaitable<void> ReadLive(std::shared_ptr<TSocket> Socket,
                                  std::shared_ptr<TLiveClient> Client) {
    beast::flat_buffer buffer;
    error_code readError;
    while (!readError) {
      buffer.clear();
      co_await Socket->async_read(buffer, asio::redirect_error(use_awaitable, readError));
    }
    Client->Closed = true;
    Client->Wake.cancel();
  }

  template <class TStream>
  awaitable<void> ServeLive(TStream& Stream, const TRequest& Request) {
    // The stream is moved into the WebSocket, so the HTTP connection is not used again.
    auto ws = std::make_shared<websocket::stream<TStream>>(std::move(Stream));
    // The TCP timer is turned off because the WebSocket timeouts below take over.
    beast::get_lowest_layer(*ws).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kHeaderTime;
    timeout.idle_timeout = 30s;
    timeout.keep_alive_pings = true;
    ws->set_option(timeout);
    ws->read_message_max(64 * 1024);
    error_code ec;
    co_await ws->async_accept(Request, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      co_return;
    }
    auto client = std::make_shared<TLiveClient>(co_await asio::this_coro::executor);
    // Joined to Live before the status is fetched, and the status is pushed to the front, so
    // messages published during the fetch are kept and follow it.
    Live.insert(client);
    const std::function<TReply(TRemoteApi&)> work = [](TRemoteApi& On) {
      return JsonReply(200, On.StatusMessage());
    };
    const TReply status = co_await OnSession(work);
    if (status.Status == 200) {
      client->Queue.push_front(status.Body);
    }
    // What the client sends is read only to see it go.
    asio::co_spawn(co_await asio::this_coro::executor, ReadLive(ws, client), asio::detached);
    // Writes one message at a time; with the queue empty it sleeps on Wake until Publish or
    // ReadLive cancels it.
    while (!client->Closed) {
      if (client->Queue.empty()) {
        client->Wake.expires_at(TSteady::time_point::max());
        co_await client->Wake.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      const std::string message = std::move(client->Queue.front());
      client->Queue.pop_front();
      ws->text(true);
      co_await ws->async_write(asio::buffer(message), asio::redirect_error(use_awaitable, ec));
      if (ec) {
        break;
      }
    }
    // Leaving Live stops further messages; closing the socket also ends ReadLive's pending read.
    Live.erase(client);
    error_code closeError;
    beast::get_lowest_layer(*ws).socket().close(closeError);
  }

  // One loop turn per request on a kept-alive connection; buffer persists so bytes already
  // received for the next request are not lost.
  template <class TStream>
  awaitable<void> ServeHttp(TStream& Stream, const std::string& Peer, bool Secure) {
    beast::flat_buffer buffer;
    for (;;) {
      TParser parser;
      parser.header_limit(kHeaderLimit);
      // No limit while the header is read: Beast would end the read on a large Content-Length
      // with nothing answered. The body's limit is set once credentials are known. (A number,
      // not boost::none: Beast 1.74 compares lengths with the optional, and none is below all.)
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      beast::get_lowest_layer(Stream).expires_after(kHeaderTime);
      error_code ec;
      co_await http::async_read_header(Stream, buffer, parser,
                                       asio::redirect_error(use_awaitable, ec));
      if (ec) {
        co_return;
      }
      // The header is parsed; the body, if any, is still unread.
      const TRequest& request = parser.get();
      const std::string target(request.target());
      const size_t question = target.find('?');
      const std::string path = target.substr(0, question);
      const std::string query =
          question == std::string::npos ? std::string() : target.substr(question + 1);
      const http::verb method = request.method();
      // True when the parser still expects a body after the header.
      const bool hasBody = !parser.is_done();

      std::optional<TReply> refusal;
      bool readBody = false;
      // /health needs no login and is answered without reading any body.
      if (path == "/health") {
        refusal = method == http::verb::get || method == http::verb::head
                      ? Health()
                      : ErrorReply(405, "This route does not take that method");
      } else if (path.rfind("/api/", 0) != 0 && path != "/metrics") {
        std::optional<TReply> file;
        if (method == http::verb::get || method == http::verb::head) {
          file = StaticFile(path);
        }
        refusal = file ? *file : ErrorReply(404, "No such page");
      } else if (path == "/api/login") {
        if (method != http::verb::post) {
          refusal = ErrorReply(405, "This route does not take that method");
        } else {
          refusal = CheckChange(request, Secure);
          readBody = !refusal;
        }
      } else {
        // Credentials first: nothing of the body is read for a stranger.
        const TAuth auth = co_await Authenticate(request, Peer);
        if (auth != TAuth::Granted) {
          refusal = AuthRefusal(auth, Peer, request);
        } else if (path == "/api/live" && websocket::is_upgrade(request)) {
          // The parsed request is released to ServeLive, and the connection belongs to the
          // WebSocket from then on.
          const TRequest upgrade = parser.release();
          co_await ServeLive(Stream, upgrade);
          co_return;
        } else if (StateChanging(method)) {
          refusal = CheckChange(request, Secure);
        }
        readBody = !refusal;
      }
      // A declared Content-Length of 2,000,000 is refused here unread, and the connection ends
      // with a drain.
      if (readBody && parser.content_length() && *parser.content_length() > kBodyLimit) {
        refusal = ErrorReply(413, "The body is larger than 1 MiB");
        readBody = false;
      }
      if (readBody && hasBody) {
        // The limit is set only now, so a chunked body that grows past 1 MiB fails with body_limit
        // during the read.
        parser.body_limit(kBodyLimit);
        beast::get_lowest_layer(Stream).expires_after(kBodyTime);
        co_await http::async_read(Stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
        if (ec == http::error::body_limit) {
          refusal = ErrorReply(413, "The body is larger than 1 MiB");
          readBody = false;
        } else if (ec) {
          co_return;
        }
      }
      TReply reply;
      if (refusal) {
        reply = std::move(*refusal);
      } else if (path == "/api/login") {
        reply = co_await Login(parser.get(), Peer, Secure);
      } else {
        reply = co_await Route(parser.get(), path, query);
      }
      // A body left unread ends the connection: its bytes would read as the next request.
      const bool unread = hasBody && !parser.is_done();
      const bool keepAlive = request.keep_alive() && !unread;
      if (!co_await Write(Stream, parser.get(), reply, keepAlive)) {
        co_return;
      }
      if (unread) {
        co_await Drain(Stream);
        co_return;
      }
      if (!keepAlive) {
        error_code shutdownError;
        beast::get_lowest_layer(Stream).socket().shutdown(tcp::socket::shutdown_send,
                                                          shutdownError);
        co_return;
      }
    }
  }

  // TCounted keeps Connections right for this coroutine's whole life, exceptions included.
  awaitable<void> Connection(tcp::socket Socket) {
    struct TCounted {
      explicit TCounted(size_t& Counter) : Count(Counter) { ++Count; }
      ~TCounted() { --Count; }
      size_t& Count;
    } counted(Connections);
    error_code ec;
    // The peer address keys the rate limit and appears in the log lines.
    const std::string peer = Socket.remote_endpoint(ec).address().to_string();
    beast::tcp_stream stream(std::move(Socket));
    try {
      if (Tls) {
        beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *Tls);
        // The TLS handshake must finish within the header time.
        beast::get_lowest_layer(secure).expires_after(kHeaderTime);
        co_await secure.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(use_awaitable, ec));
        if (!ec) {
          co_await ServeHttp(secure, peer, true);
        }
      } else {
        co_await ServeHttp(stream, peer, false);
      }
    } catch (const std::exception& error) {
      std::cerr << "sonarelle: remote access: a request from " << peer << " ended: " << error.what()
                << std::endl;
    }
  }

  // Accepts until the acceptor is closed; each connection runs as its own coroutine on the IO
  // thread.
  awaitable<void> Accept() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await Acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      // The destructor closes the acceptor, which ends the pending accept with operation_aborted.
      if (ec == asio::error::operation_aborted || !Acceptor.is_open()) {
        co_return;
      }
      if (ec) {
        // Out of descriptors: wait a little rather than spin.
        asio::steady_timer pause(Io, 100ms);
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      if (Connections >= kMaxConnections) {
        socket.close(ec);
        continue;
      }
      asio::co_spawn(Io, Connection(std::move(socket)), asio::detached);
    }
  }

  // Runs on the IO thread; a client with 256 waiting messages loses its oldest before the new one
  // is appended, and cancelling Wake rouses its writer.
  void Publish(std::string Message) {
    for (const std::shared_ptr<TLiveClient>& client : Live) {
      if (client->Queue.size() >= kLiveQueue) {
        client->Queue.pop_front();
      }
      client->Queue.push_back(Message);
      client->Wake.cancel();
    }
  }
};

// Builds the core only; nothing listens until Start.
TRemoteServer::TRemoteServer(TRemoteApi& Api, TRemoteOptions Options)
    : fCore(std::make_shared<TCore>(Api, std::move(Options))) {}

// The acceptor is closed on the IO thread, which owns it; the IO thread is joined before the
// worker stops, so no coroutine posts to the worker afterwards.
TRemoteServer::~TRemoteServer() {
  asio::post(fCore->Io, [core = fCore.get()] {
    error_code ec;
    core->Acceptor.close(ec);
  });
  fCore->Io.stop();
  if (fCore->Thread.joinable()) {
    fCore->Thread.join();
  }
  fCore->Worker.stop();
  fCore->Worker.join();
}

// Returns false with Error set when libsodium, the certificate or the listening socket fails; on
// success the IO thread is running.
bool TRemoteServer::Start(std::string& Error) {
  TCore& core = *fCore;
  if (sodium_init() < 0) {
    Error = "libsodium cannot start";
    return false;
  }
  // A new random cache key for hashing the known-good password.
  randombytes_buf(core.CacheKey.data(), core.CacheKey.size());
  core.StartSeconds = ProcessStartSeconds();
  const QString folder = QStringLiteral(":/remote/page");
  // Every file of the page's resource folder is read whole into memory; a file that cannot be
  // opened is skipped.
  for (const QString& name : QDir(folder).entryList(QDir::Files)) {
    QFile file(folder + QLatin1Char('/') + name);
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = file.readAll();
      core.Files[name.toStdString()] = TStaticFile{bytes.toStdString(), ContentTypeOf(name)};
    }
  }
  // TLS is used only when a certificate is configured; with SSLv2, SSLv3, TLS 1.0 and 1.1
  // disabled, it needs TLS 1.2 or later, and the key file must be PEM.
  if (!core.Options.CertificateFile.empty()) {
    try {
      core.Tls.emplace(asio::ssl::context::tls_server);
      core.Tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1);
      core.Tls->use_certificate_chain_file(core.Options.CertificateFile);
      core.Tls->use_private_key_file(core.Options.KeyFile, asio::ssl::context::pem);
    } catch (const std::exception& error) {
      Error = "cannot use the certificate " + core.Options.CertificateFile + " and key " +
              core.Options.KeyFile + ": " + error.what();
      return false;
    }
  }
  error_code ec;
  // "localhost" becomes the IPv4 loopback; any other text must already be an IP address.
  const std::string host = core.Options.Address == "localhost" ? "127.0.0.1" : core.Options.Address;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    Error = "\"" + core.Options.Address + "\" is not an IP address to listen on";
    return false;
  }
  const tcp::endpoint endpoint(address, core.Options.Port);
  core.Acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    // Reuse lets a restart bind the port again while old connections linger.
    core.Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    core.Acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    core.Acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    Error = "cannot listen on " + core.Options.Address + ":" + std::to_string(core.Options.Port) +
            ": " + ec.message();
    return false;
  }
  // Read after binding, so a requested port of 0 reports the one the system chose.
  core.BoundPort = core.Acceptor.local_endpoint().port();
  asio::co_spawn(core.Io, core.Accept(), asio::detached);
  // The thread refers to the core by reference; the core stays alive until the destructor has
  // joined the thread.
  core.Thread = std::thread([&core] { core.Io.run(); });
  return true;
}

// Safe to call from any thread because BoundPort is atomic.
uint16_t TRemoteServer::Port() const {
  return fCore->BoundPort;
}

// May be called from any thread; the message moves to the IO thread, the only one that touches
// Live.
void TRemoteServer::Publish(std::string Message) {
  asio::post(fCore->Io, [core = fCore.get(), Message = std::move(Message)]() mutable {
    core->Publish(std::move(Message));
  });
}
