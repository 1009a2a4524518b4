// The remote API over real HTTP against the program itself, run without a window on the
// private sound server's null sink, as a service runs it.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/play_log.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"

namespace {

using json = nlohmann::json;

// Only a guard against a hang: a sanitized program on a busy machine can take many seconds.
constexpr int kWaitMs = 60000;
// The password every test sets with --set-password and then sends, either by Basic or through the
// login's JSON body; later checks require that it never shows in the stored hash or in the
// program's standard error.
constexpr const char* kPassword = "correct horse battery";

// What ParseReply makes of a raw answer. Status stays 0 when the bytes are not an HTTP/1.1 answer
// with a complete header block, so a refused, closed or silent connection shows up as status 0 in
// an assertion.
struct THttpReply {
  int Status = 0;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;

  // Parsing with exceptions off turns a body that is not JSON into a discarded value instead of
  // throwing, so a test can check is_object or value on any answer without a try.
  json Json() const { return json::parse(Body, nullptr, false); }
};

// A plain client on a socket of its own: what it sends is exactly what is written here.
class TConnection {
 public:
  // Connects to the loopback address at once. A failed connect is only recorded, so Request can
  // report it with EXPECT and go on to an answer of status 0.
  explicit TConnection(uint16_t Port) {
    fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fConnected = ::connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Copying is deleted below, so only one object ever closes a given descriptor.
  ~TConnection() { ::close(fSocket); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  bool Connected() const { return fConnected; }

  // Everything, or as much as the server takes before it closes.
  void Send(const std::string& Data) {
    size_t sent = 0;
    while (sent < Data.size()) {
      // MSG_NOSIGNAL turns a send to a peer that has already closed into an error return instead
      // of SIGPIPE, which would end the whole test process. A short send loops on the rest; an
      // error or zero stops quietly.
      const ssize_t n = ::send(fSocket, Data.data() + sent, Data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      sent += static_cast<size_t>(n);
    }
  }

  // Bytes until Ms pass without any, or the server closes.
  std::string Receive(int Ms, size_t Enough = SIZE_MAX) {
    // Ms is a window of silence, not a total time: a server that keeps sending keeps this reading.
    // Enough lets a caller stop early, for example Enough 1 returns after the first chunk.
    std::string data;
    while (data.size() < Enough) {
      pollfd waiting{fSocket, POLLIN, 0};
      // A timeout (0) or a poll error ends the read with what has come so far.
      if (::poll(&waiting, 1, Ms) != 1) {
        break;
      }
      char buffer[65536];
      const ssize_t n = ::recv(fSocket, buffer, sizeof buffer, 0);
      // Zero is the peer's orderly close, which ends a Connection: close exchange.
      if (n <= 0) {
        break;
      }
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }

 private:
  int fSocket = -1;
  bool fConnected = false;
};

// The body is everything after the blank line, not bounded by Content-Length. That is enough here
// because every request asks for Connection: close and is read until the server closes or falls
// silent.
THttpReply ParseReply(const std::string& Data) {
  THttpReply reply;
  const size_t end = Data.find("\r\n\r\n");
  if (Data.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
    return reply;
  }
  // The status is the three characters after the nine-character prefix, so "HTTP/1.1 204 No
  // Content" gives 204.
  reply.Status = std::stoi(Data.substr(9, 3));
  // Skips the status line; each pass then takes one header line up to the blank line that ends the
  // block.
  size_t line = Data.find("\r\n") + 2;
  while (line < end) {
    const size_t next = Data.find("\r\n", line);
    const std::string header = Data.substr(line, next - line);
    const size_t colon = header.find(':');
    // Names are lowered so lookups such as "set-cookie" match whatever case the server writes. A
    // repeated header keeps only its last value.
    std::string name = header.substr(0, colon);
    for (char& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The value starts at the first non-space after the colon.
    reply.Headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
    line = next + 2;
  }
  reply.Body = Data.substr(end + 4);
  return reply;
}

// Packs three bytes into 24 bits and writes four 6-bit digits, padding with '=' when the last
// group is short. For "ab": n is 0x616200, giving the digits 24, 22 and 8, which are Y, W and I,
// then one '=', so the result is "YWI=".
std::string Base64(const std::string& Text) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < Text.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(Text[i]) << 16) |
                       (i + 1 < Text.size() ? static_cast<uint8_t>(Text[i + 1]) << 8 : 0) |
                       (i + 2 < Text.size() ? static_cast<uint8_t>(Text[i + 2]) : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < Text.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < Text.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string Basic(const std::string& Password) {
  // The user name part is fixed, and only the password varies between the right and the wrong
  // credentials. The trailing CRLF lets the line be appended to a header block as it is.
  return "Authorization: Basic " + Base64("anyone:" + Password) + "\r\n";
}

// One request over TLS that trusts only Certificate; the whole answer, or "" when the
// handshake fails.
std::string TlsExchange(uint16_t Port, const QString& Certificate, const std::string& Request) {
  // setCaCertificates replaces the default authorities, so the handshake succeeds only when the
  // server presents the self-signed certificate made by MakeCertificate.
  QSslSocket socket;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setCaCertificates(QSslCertificate::fromPath(Certificate));
  socket.setSslConfiguration(configuration);
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), Port);
  // A failed handshake returns an empty string, which ParseReply turns into status 0.
  if (!socket.waitForEncrypted(5000)) {
    return {};
  }
  socket.write(Request.data(), static_cast<qint64>(Request.size()));
  std::string data;
  // Reads until five seconds pass without data or the server closes; the last readAll takes
  // whatever was buffered when waiting ended.
  while (socket.waitForReadyRead(5000)) {
    data += socket.readAll().toStdString();
  }
  data += socket.readAll().toStdString();
  return data;
}

// How a request proves who sends it.
enum class TCredentials { None, Wrong, Basic, Cookie };

// Each test gets its own temporary home holding the settings folder. Start launches the
// long-running program in fProgram and learns its port from standard error. RunToEnd runs a short
// second instance on the same settings file, for setting the password or importing. Request and
// LogIn talk to fProgram's port, and TearDown kills a program still running.
class RemoteProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fHome.isValid());
    ASSERT_TRUE(QDir().mkpath(Folder()));
    // The tone is half a second at 440 Hz, which the sound test later measures. The returned path
    // is empty on failure.
    fTone = fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "remote_440.wav", 0.5, 440.0);
    ASSERT_FALSE(fTone.empty());
  }

  void TearDown() override {
    if (fProgram.state() != QProcess::NotRunning) {
      fProgram.kill();
      fProgram.waitForFinished(5000);
    }
  }

  // The settings file and the remote-password file both live in this folder.
  QString Folder() const { return fHome.path() + QStringLiteral("/schedule"); }
  QString SettingsFile() const { return Folder() + QStringLiteral("/settings.xml"); }

  // Removing the display variables leaves the child no window system. Removing NOTIFY_SOCKET keeps
  // it off a service manager socket inherited from the test's environment. HOME and the XDG
  // folders point into the temporary home, so config and state, such as the play log, belong to
  // this test alone.
  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET"}) {
      environment.remove(QLatin1String(name));
    }
    environment.insert(QStringLiteral("HOME"), fHome.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fHome.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), fHome.path() + QStringLiteral("/state"));
    return environment;
  }

  // Runs the program to its end with Input on standard input; its status and standard error.
  std::pair<int, std::string> RunToEnd(const QStringList& Arguments,
                                       const std::string& Input = {}) {
    // Runs with the same --settings as Start, so a second instance acts on the schedule the
    // running one uses.
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(QStringLiteral(SONARELLE_PROGRAM),
                  QStringList{QStringLiteral("--settings"), SettingsFile()} + Arguments);
    process.write(Input.data(), static_cast<qint64>(Input.size()));
    // Closing standard input gives a program that reads a line an end of input after Input.
    process.closeWriteChannel();
    // A hang is reported as status -1 with "did not end" rather than blocking the test.
    if (!process.waitForFinished(kWaitMs)) {
      process.kill();
      process.waitForFinished(5000);
      return {-1, "did not end"};
    }
    return {process.exitCode(), process.readAllStandardError().toStdString()};
  }

  void SetPassword() {
    const auto [status, said] =
        RunToEnd({QStringLiteral("--set-password")}, std::string(kPassword) + "\n");
    ASSERT_EQ(status, 0) << said;
  }

  // Starts the run with remote access (on a free port unless Arguments say otherwise) and
  // waits until it listens.
  void Start(const std::string& Settings = "<Schedule><Events/></Schedule>",
             const QStringList& Arguments = {QStringLiteral("--listen"),
                                             QStringLiteral("127.0.0.1:0")}) {
    {
      // The settings are written before the program starts, truncating what an earlier Start left.
      QFile file(SettingsFile());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(Settings.data(), static_cast<qint64>(Settings.size()));
    }
    // Clearing fErr keeps a listening line from a previous run, as in the loop over addresses,
    // from being matched again.
    fErr.clear();
    fProgram.setProcessEnvironment(Environment());
    fProgram.start(
        QStringLiteral(SONARELLE_PROGRAM),
        QStringList{QStringLiteral("--settings"), SettingsFile(), QStringLiteral("--no-window")} +
            Arguments);
    ASSERT_TRUE(fProgram.waitForStarted(5000));
    const QRegularExpression listening(QStringLiteral("remote access on (https?)://[^ ]*:(\\d+)/"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
      fProgram.waitForReadyRead(100);
      fErr += fProgram.readAllStandardError();
      const QRegularExpressionMatch match = listening.match(QString::fromUtf8(fErr));
      if (match.hasMatch()) {
        fScheme = match.captured(1).toStdString();
        fPort = static_cast<uint16_t>(match.captured(2).toUInt());
        return;
      }
      // A program that exits before listening fails at once, with its standard error attached.
      ASSERT_EQ(fProgram.state(), QProcess::Running) << fErr.toStdString();
    }
    FAIL() << "the program never listened: " << fErr.toStdString();
  }

  void Stop() {
    fProgram.kill();
    fProgram.waitForFinished(5000);
  }

  // A self-signed certificate for 127.0.0.1 and its key, made by openssl in the test's folder.
  void MakeCertificate() {
    // The key is P-256 without a passphrase (-nodes) and the certificate is valid for two days.
    // The IP subjectAltName is what lets a Qt client accept it for 127.0.0.1.
    fCertificate = fHome.path() + QStringLiteral("/cert.pem");
    fKey = fHome.path() + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), fKey,
                   QStringLiteral("-out"), fCertificate});
    ASSERT_TRUE(openssl.waitForFinished(30000)) << "openssl (scripts/setup installs it)";
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  }

  // Adds any new standard error to fErr and returns everything gathered since the last Start.
  std::string Said() {
    fErr += fProgram.readAllStandardError();
    return fErr.toStdString();
  }

  // One request on a connection of its own. Headers end with "\r\n" each.
  THttpReply Request(const std::string& Method, const std::string& Path,
                     TCredentials Credentials = TCredentials::Basic, const std::string& Body = {},
                     std::string Headers = "Content-Type: application/json\r\n") {
    // None adds no credentials, Wrong sends another password by Basic, and Cookie sends what LogIn
    // kept. The JSON Content-Type is the default; callers pass "" to send none. Content-Length is
    // sent even for an empty body.
    if (Credentials == TCredentials::Basic) {
      Headers += Basic(kPassword);
    } else if (Credentials == TCredentials::Wrong) {
      Headers += Basic("wrong horse");
    } else if (Credentials == TCredentials::Cookie) {
      Headers += "Cookie: " + fCookie + "\r\n";
    }
    TConnection connection(fPort);
    EXPECT_TRUE(connection.Connected());
    connection.Send(Method + " " + Path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fPort) +
                    "\r\nConnection: close\r\n" + Headers +
                    "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body);
    // Reads until the server closes or five seconds pass in silence.
    return ParseReply(connection.Receive(5000));
  }

  void LogIn() {
    // No other credentials are sent: the password in the JSON body is the proof. The answer must
    // be 204, with a cookie marked HttpOnly and SameSite=Strict.
    const THttpReply reply =
        Request("POST", "/api/login", TCredentials::None, json{{"password", kPassword}}.dump());
    ASSERT_EQ(reply.Status, 204) << reply.Body;
    const std::string cookie =
        reply.Headers.count("set-cookie") ? reply.Headers.at("set-cookie") : "";
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    // Keeps only the name=value before the first ';' to send back. For example, "sid=abc;
    // HttpOnly; SameSite=Strict" gives "sid=abc".
    fCookie = cookie.substr(0, cookie.find(';'));
  }

  // Expects 201 and a Location header naming the new id. It returns "" when the answer carries no
  // id, and callers assert on that.
  std::string AddEvent(const json& Event) {
    const THttpReply reply = Request("POST", "/api/events", TCredentials::Basic, Event.dump());
    EXPECT_EQ(reply.Status, 201) << reply.Body;
    EXPECT_EQ(reply.Headers.at("location"),
              "/api/events/" + reply.Json().value("id", std::string("?")));
    return reply.Json().value("id", std::string());
  }

  QTemporaryDir fHome;
  QProcess fProgram;
  // The program's standard error gathered by Start and Said, searched for the listening line and
  // for messages.
  QByteArray fErr;
  uint16_t fPort = 0;
  std::string fScheme;
  std::string fCookie;
  std::string fTone;
  QString fCertificate;
  QString fKey;
};

// Exit status 2 is expected both for listening without a password and for an empty password. The
// hash file must have mode 0600, start with the argon2id prefix and not contain the password
// itself. A port of 99999, past the 16-bit range, is refused the same way.
TEST_F(RemoteProgram, ListeningNeedsAPasswordWhichIsKeptOnlyAsAHashOnlyItsOwnerReads) {
  {
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Schedule><Events/></Schedule>");
  }
  const auto [refused, saidRefused] = RunToEnd(
      {QStringLiteral("--no-window"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
  EXPECT_EQ(refused, 2);
  EXPECT_NE(saidRefused.find("--set-password"), std::string::npos) << saidRefused;

  const auto [empty, saidEmpty] = RunToEnd({QStringLiteral("--set-password")}, "\n");
  EXPECT_EQ(empty, 2) << saidEmpty;
  // An empty password must leave no password file behind.
  EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("/remote-password")));

  ASSERT_NO_FATAL_FAILURE(SetPassword());
  const QString file = Folder() + QStringLiteral("/remote-password");
  struct stat info {};
  ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &info), 0);
  // Masking with 0777 keeps only the permission bits of st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile stored(file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const std::string hash = stored.readAll().toStdString();
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find(kPassword), std::string::npos);

  const auto [wrongPort, saidPort] =
      RunToEnd({QStringLiteral("--no-window"), QStringLiteral("--listen"),
                QStringLiteral("127.0.0.1:99999")});
  EXPECT_EQ(wrongPort, 2) << saidPort;
}

// Every route, with each kind of credentials: only the right password (by Basic or by the
// login's cookie) gets past, and a refusal changes nothing.
TEST_F(RemoteProgram, EveryRouteAnswersOnlyTheRightPassword) {
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  ASSERT_NO_FATAL_FAILURE(Start());
  // Edits require a paused schedule, which is why pausing comes first.
  ASSERT_EQ(Request("POST", "/api/pause").Status, 204);
  std::string id = AddEvent({{"name", "Bell"}, {"time", "23:59:58"}, {"file", fTone}});
  ASSERT_FALSE(id.empty());
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const std::string event = json{{"name", "Bell"}, {"time", "23:59:58"}, {"file", fTone}}.dump();
  const std::string holidays = R"([{"first":"2026-12-24","last":"2027-01-06","name":"Winter"}])";
  struct Route {
    const char* Method;
    std::string Path;
    std::string Body;
    int Granted;  // the status with the right password
  };
  // DELETE is last, so every route before it still finds the event. POST /api/events is listed for
  // the refusal passes but skipped while granted.
  const auto routesOf = [&](const std::string& Id) -> std::vector<Route> {
    return {
        {"GET", "/api/status", "", 200},
        {"GET", "/api/events", "", 200},
        {"GET", "/api/events/" + Id, "", 200},
        {"PUT", "/api/events/" + Id, event, 200},
        {"POST", "/api/events/" + Id + "/play", "", 204},
        {"POST", "/api/events/" + Id + "/stop", "", 204},
        {"POST", "/api/stop-all", "", 204},
        {"GET", "/api/history?limit=5", "", 200},
        {"GET", "/api/holidays", "", 200},
        {"PUT", "/api/holidays", holidays, 200},
        {"GET", "/api/day/2026-12-14", "", 200},
        {"GET", "/api/outputs", "", 200},
        {"GET", "/metrics", "", 200},
        {"GET", "/api/openapi.json", "", 200},
        {"POST", "/api/run", "", 200},
        {"POST", "/api/pause", "", 204},
        {"POST", "/api/events", event, 201},
        {"DELETE", "/api/events/" + Id, "", 204},
    };
  };
  // The same routes pass once with Basic and once with the login's cookie. The second pass needs a
  // fresh event, because the first one ends by deleting it.
  for (const TCredentials credentials : {TCredentials::Basic, TCredentials::Cookie}) {
    for (const Route& route : routesOf(id)) {
      // The deleted event comes back for the second pass.
      if (route.Method == std::string("POST") && route.Path == "/api/events") {
        continue;
      }
      const THttpReply reply = Request(route.Method, route.Path, credentials, route.Body);
      EXPECT_EQ(reply.Status, route.Granted)
          << route.Method << " " << route.Path << " (" << static_cast<int>(credentials)
          << "): " << reply.Body;
    }
    // After the DELETE the old id is gone: 404.
    ASSERT_EQ(Request("GET", "/api/events/" + id).Status, 404);
    // Back, under a new id.
    ASSERT_NE(AddEvent({{"name", "Bell"}, {"time", "23:59:58"}, {"file", fTone}}), id);
    const json events = Request("GET", "/api/events").Json();
    // Exactly one event is left, the one just re-added; its id drives the next pass and the
    // refusals.
    ASSERT_EQ(events.size(), 1u);
    id = events[0]["id"].get<std::string>();
  }
  const std::vector<Route> routes = routesOf(id);
  // Refusals, without credentials then with a wrong password (the last: they slow this
  // address down). Nothing of the schedule changes.
  const std::string before = Request("GET", "/api/events").Body;
  int wrongAnswers = 0;
  // Without credentials first, then with the wrong password, which rate-limits this address and
  // would otherwise change the answers to the first pass.
  for (const TCredentials credentials : {TCredentials::None, TCredentials::Wrong}) {
    for (const Route& route : routes) {
      const THttpReply reply = Request(route.Method, route.Path, credentials, route.Body);
      // With 18 routes and the limit past ten wrong passwords, the first 10 wrong attempts get 401
      // and the remaining 8 get 429.
      if (credentials == TCredentials::Wrong && reply.Status == 401) {
        ++wrongAnswers;
      }
      // Past ten wrong passwords a minute the address is told to wait.
      const bool limited =
          credentials == TCredentials::Wrong && wrongAnswers >= 10 && reply.Status == 429;
      EXPECT_TRUE(reply.Status == 401 || limited)
          << route.Method << " " << route.Path << ": " << reply.Status << " " << reply.Body;
      if (limited) {
        // A limited answer must say, in Retry-After, to wait at least one second.
        EXPECT_GE(std::stoi(reply.Headers.at("retry-after")), 1);
      }
    }
  }
  EXPECT_EQ(wrongAnswers, 10);
  // Without credentials the live channel is refused too.
  {
    // The upgrade headers alone get no live channel without credentials.
    const THttpReply live = Request("GET", "/api/live", TCredentials::None, "",
                                    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n");
    EXPECT_EQ(live.Status, 401);
  }
  // What needs none: the health, the page.
  EXPECT_EQ(Request("GET", "/health", TCredentials::None).Status, 200);
  const THttpReply page = Request("GET", "/", TCredentials::None);
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("<html"), std::string::npos);
  // A path climbing out of the page's folder finds nothing, not the settings file.
  EXPECT_EQ(Request("GET", "/../settings.xml", TCredentials::None).Status, 404);
  // The schedule is as it was; the basic password, still right, waits now too.
  QTest::qWait(100);
  const std::string said = Said();
  EXPECT_EQ(said.find(kPassword), std::string::npos);
  EXPECT_EQ(said.find("wrong horse"), std::string::npos);
  size_t told = 0;
  // Counts every occurrence by searching again from one past the last hit; exactly one line per
  // wrong password is expected, and neither password text may appear.
  for (size_t at = said.find("wrong password from 127.0.0.1"); at != std::string::npos;
       at = said.find("wrong password from 127.0.0.1", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 10u) << said;
  // The cookie is used here because the Basic password is rate-limited now.
  EXPECT_EQ(Request("GET", "/api/events", TCredentials::Cookie).Body, before);
  // After logout the same cookie is refused.
  EXPECT_EQ(Request("POST", "/api/logout", TCredentials::Cookie).Status, 204);
  EXPECT_EQ(Request("GET", "/api/status", TCredentials::Cookie).Status, 401);
}

TEST_F(RemoteProgram, BadRequestsAreRefusedByNameAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Request("POST", "/api/pause").Status, 204);
  const std::string id =
      AddEvent({{"name", "Bell"}, {"time", "08:00:00"}, {"file", fTone}, {"days", {"Mon", "Fri"}}});
  const std::string before = Request("GET", "/api/events").Body;
  // A body one byte over 1 MiB. The cases show the size refusal (413) comes only after the
  // credentials pass: without them the answer is 401.
  const std::string big(1024 * 1024 + 1, ' ');
  struct Case {
    const char* Method;
    std::string Path;
    std::string Body;
    TCredentials Credentials;
    std::string Headers;
    int Status;
    // nullptr skips the field check. "" requires the answer's field to be present and empty, as
    // for a body that is not JSON or not an object.
    const char* Field;  // of a 400
  };
  const std::string jsonType = "Content-Type: application/json\r\n";
  // Besides field errors: an id with a leading zero or a foreign path matches no event (404); a
  // POST without the JSON content type, or from a foreign Origin, is refused (403) even at login;
  // an unknown method on an event gets 405.
  const Case cases[] = {
      {"POST", "/api/events", "{", TCredentials::Basic, jsonType, 400, ""},
      {"POST", "/api/events", "[]", TCredentials::Basic, jsonType, 400, ""},
      {"POST", "/api/events", R"({"time":"24:00:00"})", TCredentials::Basic, jsonType, 400, "time"},
      {"POST", "/api/events", R"({"time":"8:00"})", TCredentials::Basic, jsonType, 400, "time"},
      {"POST", "/api/events", R"({"days":["Mon","Someday"]})", TCredentials::Basic, jsonType, 400,
       "days"},
      {"POST", "/api/events", R"({"volume_db":3})", TCredentials::Basic, jsonType, 400,
       "volume_db"},
      {"POST", "/api/events", R"({"start_ms":-1})", TCredentials::Basic, jsonType, 400, "start_ms"},
      {"POST", "/api/events", R"({"start_ms":500,"stop_ms":400})", TCredentials::Basic, jsonType,
       400, "stop_ms"},
      {"POST", "/api/events", R"({"name":7})", TCredentials::Basic, jsonType, 400, "name"},
      {"POST", "/api/events", R"({"colour":"red"})", TCredentials::Basic, jsonType, 400, "colour"},
      {"POST", "/api/events", R"({"zone":3})", TCredentials::Basic, jsonType, 400, "zone"},
      {"POST", "/api/events", R"({"zone":"Gym"})", TCredentials::Basic, jsonType, 400, "zone"},
      {"POST", "/api/events", R"({"outputs":"hall"})", TCredentials::Basic, jsonType, 400,
       "outputs"},
      {"POST", "/api/events", R"({"outputs":["hall",1]})", TCredentials::Basic, jsonType, 400,
       "outputs"},
      {"POST", "/api/events", R"({"priority":"Urgent"})", TCredentials::Basic, jsonType, 400,
       "priority"},
      {"POST", "/api/events", R"({"priority":2})", TCredentials::Basic, jsonType, 400, "priority"},
      {"POST", "/api/events", R"({"day_types":[]})", TCredentials::Basic, jsonType, 400,
       "day_types"},
      {"POST", "/api/events", R"({"day_types":"Normal"})", TCredentials::Basic, jsonType, 400,
       "day_types"},
      {"POST", "/api/events", R"({"day_types":["Normal","Holiday camp"]})", TCredentials::Basic,
       jsonType, 400, "day_types"},
      {"PUT", "/api/events/" + id, R"({"name":"Changed","zone":"Gym"})", TCredentials::Basic,
       jsonType, 400, "zone"},
      {"PUT", "/api/holidays", R"([{"first":"2026-12-24","last":"2026-12-01","name":"x"}])",
       TCredentials::Basic, jsonType, 400, "last"},
      {"GET", "/api/history?limit=0", "", TCredentials::Basic, "", 400, "limit"},
      {"GET", "/api/day/2026-13-01", "", TCredentials::Basic, "", 400, "date"},
      {"PUT", "/api/events/123456789", "{}", TCredentials::Basic, jsonType, 404, nullptr},
      {"PUT", "/api/events/0" + id, "{}", TCredentials::Basic, jsonType, 404, nullptr},
      {"DELETE", "/api/events/..%2f..", "", TCredentials::Basic, jsonType, 404, nullptr},
      {"POST", "/api/events/abc/play", "", TCredentials::Basic, jsonType, 404, nullptr},
      {"POST", "/api/pause", "", TCredentials::Basic, "Content-Type: text/plain\r\n", 403, nullptr},
      {"POST", "/api/pause", "", TCredentials::Basic, "", 403, nullptr},
      {"POST", "/api/events", R"({"name":"x"})", TCredentials::Basic,
       jsonType + "Origin: http://elsewhere.example\r\n", 403, nullptr},
      {"POST", "/api/login", R"({"password":"x"})", TCredentials::None,
       jsonType + "Origin: http://elsewhere.example\r\n", 403, nullptr},
      {"POST", "/api/events", big, TCredentials::Basic, jsonType, 413, nullptr},
      {"POST", "/api/events", big, TCredentials::None, jsonType, 401, nullptr},
      {"GET", "/api/nothing", "", TCredentials::Basic, "", 404, nullptr},
      {"PATCH", "/api/events/" + id, "{}", TCredentials::Basic, jsonType, 405, nullptr},
  };
  for (const Case& c : cases) {
    const THttpReply reply = Request(c.Method, c.Path, c.Credentials, c.Body, c.Headers);
    const std::string name = std::string(c.Method) + " " + c.Path + " " + c.Body.substr(0, 60);
    EXPECT_EQ(reply.Status, c.Status) << name << ": " << reply.Body;
    const nlohmann::json body = reply.Json();
    // Every refusal, whatever its status, must be a JSON object with an "error".
    EXPECT_TRUE(body.is_object() && body.contains("error")) << name << ": " << reply.Body;
    if (c.Field != nullptr && body.is_object()) {
      EXPECT_EQ(body.value("field", std::string("<none>")), c.Field) << name << ": " << reply.Body;
    }
  }
  // An edit while the schedule runs: the window's sentence.
  ASSERT_EQ(Request("POST", "/api/run").Status, 200);
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/events"},
                                                        {"PUT", "/api/events/" + id},
                                                        {"DELETE", "/api/events/" + id}}) {
    const THttpReply refused = Request(method, path, TCredentials::Basic, R"({"name":"Changed"})");
    EXPECT_EQ(refused.Status, 409) << method << " " << path;
    EXPECT_EQ(refused.Json().value("error", std::string()), "Pause the schedule to edit events");
  }
  // None of the refused requests changed the schedule, and the program is still running.
  EXPECT_EQ(Request("GET", "/api/events").Body, before);
  EXPECT_EQ(fProgram.state(), QProcess::Running);
}

// Where an event plays, its priority and its kinds of day are read and written by name, kept
// through an edit that leaves them out, and checked against the schedule's zones and day types.
TEST_F(RemoteProgram, ZoneOutputsPriorityAndDayTypesAreReadAndWritten) {
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  // A schedule with one zone, Hall, that has the output hall_id, and one extra day type, Exam.
  ASSERT_NO_FATAL_FAILURE(Start(
      "<Schedule><Settings><Zones><Zone Name=\"Hall\"><Output Name=\"hall_id\"/></Zone></Zones>"
      "</Settings><Events/><DayTypes><DayType Name=\"Exam\"/></DayTypes></Schedule>"));
  ASSERT_EQ(Request("POST", "/api/pause").Status, 204);

  // A new event without them: the schedule's output, normal priority, normal days.
  const json week = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const std::string plain =
      AddEvent({{"name", "Plain"}, {"time", "08:00:00"}, {"days", week}, {"file", fTone}});
  // The priority is sent in lower case and read back as "Announcement", so names are matched
  // without regard to case and returned in the stored spelling. An empty entry in outputs is
  // accepted.
  const THttpReply added = Request("POST", "/api/events", TCredentials::Basic,
                                   json{{"name", "Assembly"},
                                        {"time", "09:00:00"},
                                        {"days", week},
                                        {"file", fTone},
                                        {"zone", "Hall"},
                                        {"outputs", {"", "side_id"}},
                                        {"priority", "announcement"},
                                        {"day_types", {"Normal", "Exam"}}}
                                       .dump());
  ASSERT_EQ(added.Status, 201) << added.Body;
  const std::string id = added.Json().value("id", "");

  // Looks an event up in the full list by id; json() when it is absent.
  const auto find = [&](const std::string& Id) {
    for (const json& event : Request("GET", "/api/events").Json()) {
      if (event.value("id", "") == Id) {
        return event;
      }
    }
    return json();
  };
  const json first = find(plain);
  EXPECT_EQ(first["zone"], "");
  EXPECT_EQ(first["outputs"], json::array());
  EXPECT_EQ(first["priority"], "Normal");
  EXPECT_EQ(first["day_types"], json({"Normal"}));
  const json assembly = find(id);
  EXPECT_EQ(assembly["zone"], "Hall");
  EXPECT_EQ(assembly["outputs"], json({"", "side_id"}));
  EXPECT_EQ(assembly["priority"], "Announcement");
  EXPECT_EQ(assembly["day_types"], json({"Normal", "Exam"}));
  EXPECT_EQ(added.Json(), assembly) << "the answer is the event as stored";

  // An edit that names only the name keeps the rest; one that names them changes them.
  ASSERT_EQ(
      Request("PUT", "/api/events/" + id, TCredentials::Basic, R"({"name":"Assembly 2"})").Status,
      200);
  json kept = find(id);
  EXPECT_EQ(kept["name"], "Assembly 2");
  // With the name put back, the whole event must equal the one before, so the name-only edit
  // changed nothing else.
  kept["name"] = "Assembly";
  EXPECT_EQ(kept, assembly);
  const THttpReply changed =
      Request("PUT", "/api/events/" + id, TCredentials::Basic,
              R"({"zone":"","outputs":[],"priority":"Alarm","day_types":["Exam"]})");
  ASSERT_EQ(changed.Status, 200) << changed.Body;
  const json now = find(id);
  EXPECT_EQ(now["zone"], "");
  EXPECT_EQ(now["outputs"], json::array());
  EXPECT_EQ(now["priority"], "Alarm");
  EXPECT_EQ(now["day_types"], json({"Exam"}));
  // The event plays only on exam days now: an ordinary day's plan leaves it out.
  const json day = Request("GET", "/api/day/2026-12-15").Json();
  EXPECT_EQ(day.dump().find("Assembly 2"), std::string::npos) << day.dump();
  EXPECT_NE(day.dump().find("Plain"), std::string::npos) << day.dump();
}

// The text messages of a live channel, read as they come.
class TLiveChannel {
 public:
  // The request carries the login's cookie, and the same fixed key the refused live request uses.
  TLiveChannel(uint16_t Port, const std::string& Cookie) : fConnection(Port) {
    fConnection.Send("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                     "Cookie: " +
                     Cookie + "\r\n\r\n");
    // Reads chunk by chunk until the header block ends; frames that came in the same chunk stay in
    // fPending.
    fPending = fConnection.Receive(3000, 1);
    while (fPending.find("\r\n\r\n") == std::string::npos) {
      const std::string more = fConnection.Receive(3000, 1);
      if (more.empty()) {
        break;
      }
      fPending += more;
    }
    const size_t end = fPending.find("\r\n\r\n");
    // Only a 101 answer counts as upgraded. Without a complete header block, everything read is
    // dropped.
    Upgraded = fPending.rfind("HTTP/1.1 101", 0) == 0;
    fPending.erase(0, end == std::string::npos ? fPending.size() : end + 4);
  }

  // Reads for Ms; every whole text message so far.
  const std::vector<std::string>& Read(int Ms) {
    // Frames that are still incomplete stay in fPending for the next call.
    fPending += fConnection.Receive(Ms);
    for (;;) {
      if (fPending.size() < 2) {
        break;
      }
      const auto byte = [this](size_t I) { return static_cast<uint8_t>(fPending[I]); };
      // Server frames are unmasked, and the low seven bits of the second byte give the length. 126
      // means a 16-bit length in the next two bytes, and 127 a 64-bit length in the next eight.
      // For example, 0x81 0x7E 0x01 0x2C is a 300-byte text frame with a 4-byte header.
      uint64_t length = byte(1) & 0x7f;
      size_t header = 2;
      if (length == 126) {
        if (fPending.size() < 4)
          break;
        length = (uint64_t{byte(2)} << 8) | byte(3);
        header = 4;
      } else if (length == 127) {
        if (fPending.size() < 10)
          break;
        length = 0;
        for (size_t i = 2; i < 10; ++i)
          length = (length << 8) | byte(i);
        header = 10;
      }
      if (fPending.size() < header + length) {
        break;
      }
      // Opcode 1 is a text frame; every other frame is consumed and not kept.
      if ((byte(0) & 0x0f) == 1) {
        Messages.push_back(fPending.substr(header, length));
      }
      fPending.erase(0, header + length);
    }
    // Messages grows across calls, so the result is every text message since the channel opened.
    return Messages;
  }

  bool Upgraded = false;
  std::vector<std::string> Messages;

 private:
  TConnection fConnection;
  std::string fPending;
};

// A timetable another start imports into the running program (--import) is told on the live
// channel once, as events, holidays and day types, however many events it holds; the API then
// serves the day types and their dates, a date names its kind and lists only its events, and
// what comes next leaves out the events of kinds of day not due.
TEST_F(RemoteProgram, AnImportedTimetableIsToldLiveAndItsDayTypesAreServed) {
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn());
  TLiveChannel live(fPort, fCookie);
  ASSERT_TRUE(live.Upgraded);
  // Messages already waiting, such as the first status, are noted and left out of the counts.
  live.Read(1000);
  const size_t seen = live.Messages.size();

  const json week = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  json events = json::array();
  // 300 bells a minute apart from 06:00:00, so the last is at 10:59:00. The extra event at 05:30
  // is limited to the imported day type.
  for (int i = 0; i < 300; ++i) {
    const std::string time =
        QTime(6, 0).addSecs(i * 60).toString(QStringLiteral("HH:mm:ss")).toStdString();
    events.push_back(
        {{"name", "Bell " + std::to_string(i)}, {"time", time}, {"days", week}, {"file", fTone}});
  }
  events.push_back({{"name", "Exam start"},
                    {"time", "05:30:00"},
                    {"days", week},
                    {"file", fTone},
                    {"day_types", {"Exam day"}}});
  const json timetable = {
      {"format", "sonarelle-timetable"},
      {"version", 1},
      {"events", events},
      {"holidays", {{{"name", "Spring"}, {"from", "2031-04-07"}, {"to", "2031-04-11"}}}},
      {"day_types",
       {{{"name", "Exam day"}, {"dates", {{{"from", "2031-02-24"}, {"to", "2031-02-25"}}}}}}}};
  const QString file = fHome.path() + QStringLiteral("/timetable.json");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString(timetable.dump()));
  }
  // The import runs as a second instance on the same settings while fProgram keeps running.
  const auto [status, said] = RunToEnd({QStringLiteral("--import"), file});
  ASSERT_EQ(status, 0) << said;

  std::map<std::string, int> told;
  QElapsedTimer waited;
  waited.start();
  // Waits up to ten seconds until each kind of message has come, recounting all messages since the
  // import on every pass.
  while (waited.elapsed() < 10000 &&
         (told["events"] == 0 || told["day_types"] == 0 || told["holidays"] == 0)) {
    live.Read(200);
    told.clear();
    for (size_t i = seen; i < live.Messages.size(); ++i) {
      ++told[json::parse(live.Messages[i], nullptr, false).value("type", "")];
    }
  }
  // A further half second catches any second message of a kind, since each kind must be told
  // exactly once.
  live.Read(500);
  told.clear();
  for (size_t i = seen; i < live.Messages.size(); ++i) {
    ++told[json::parse(live.Messages[i], nullptr, false).value("type", "")];
  }
  EXPECT_EQ(told["events"], 1) << "one message for the whole timetable";
  EXPECT_EQ(told["holidays"], 1);
  EXPECT_EQ(told["day_types"], 1);

  EXPECT_EQ(
      Request("GET", "/api/day-types").Json(),
      json::parse(R"([{"name":"Exam day","dates":[{"first":"2031-02-24","last":"2031-02-25"}]}])"));
  const auto names = [](const json& Day) {
    std::vector<std::string> list;
    for (const json& firing : Day["firings"]) {
      list.push_back(firing.value("event", ""));
    }
    return list;
  };
  // The exam date lists only its own event; an ordinary date lists all 300 bells and leaves the
  // exam event out.
  const json exam = Request("GET", "/api/day/2031-02-24").Json();
  EXPECT_EQ(exam["day_type"], "Exam day") << exam.dump();
  EXPECT_EQ(names(exam), std::vector<std::string>{"Exam start"});
  const json normal = Request("GET", "/api/day/2031-02-26").Json();
  EXPECT_EQ(normal["day_type"], "Normal") << normal.dump();
  EXPECT_EQ(names(normal).size(), 300u);

  // It had no events, so it was paused for want of them: it runs what it was sent.
  const json now = Request("GET", "/api/status").Json();
  // The program had no events and was paused for want of them; with the import it runs, and what
  // comes next must not include the exam-only event.
  EXPECT_EQ(now["paused"], false) << now.dump();
  ASSERT_FALSE(now["next"].empty()) << now.dump();
  for (const json& next : now["next"]) {
    EXPECT_NE(next.value("event", ""), "Exam start") << now.dump();
  }
}

// What should have played yesterday and left no line in the log is served as missed, as
// History shows it; a firing the log tells of is not.
TEST_F(RemoteProgram, FiringsWithoutALineAreServedAsMissed) {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate yesterday = now.date().addDays(-1);
  // Two and three hours ago by the clock: due yesterday at that time whatever the hour now.
  const QTime logged = QTime(now.time().hour(), now.time().minute()).addSecs(-2 * 3600);
  const QTime missed = logged.addSecs(-3600);
  // TimeSeconds counts seconds from midnight, so 07:15 gives 26100; every day is set to "-1" and
  // the volume to 0.
  const auto event = [this](const char* Name, QTime At) {
    return std::string("<Event TimeSeconds=\"") + std::to_string(QTime(0, 0).secsTo(At)) +
           "\" Name=\"" + Name +
           "\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" Thu=\"-1\" Fri=\"-1\" Sat=\"-1\" Sun=\"-1\" "
           "AudioFile=\"" +
           fTone + "\" Volume=\"0\"/>";
  };
  const std::string loggedDue = IsoWithOffset(QDateTime(yesterday, logged), false);
  const std::string missedDue = IsoWithOffset(QDateTime(yesterday, missed), false);
  // The play log sits under XDG_STATE_HOME, which Environment points into the temporary home. It
  // is written before the program starts, with a line for the logged bell only.
  const QString state = fHome.path() + QStringLiteral("/state/Veltrano/Sonarelle");
  ASSERT_TRUE(QDir().mkpath(state));
  {
    QFile log(state + QStringLiteral("/played.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    const json line = {{"due", loggedDue},       {"heard", loggedDue}, {"late_ms", 0},
                       {"event", "Logged bell"}, {"file", fTone},      {"device", "Sink"},
                       {"result", "played"},     {"reason", nullptr}};
    log.write(QByteArray::fromStdString(line.dump() + "\n"));
  }
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  ASSERT_NO_FATAL_FAILURE(Start("<Schedule><Events>" + event("Logged bell", logged) +
                                event("Missed bell", missed) + "</Events></Schedule>"));

  const THttpReply reply = Request("GET", "/api/missed");
  ASSERT_EQ(reply.Status, 200) << reply.Body;
  const json list = reply.Json();
  ASSERT_TRUE(list.is_array()) << reply.Body;
  bool yesterdaysMissed = false;
  for (const json& line : list) {
    EXPECT_EQ(line.value("result", ""), "missed") << reply.Body;
    EXPECT_NE(line.value("reason", ""), "") << reply.Body;
    // The bell the log tells of at its due time must not be served as missed, while the other bell
    // must be, with its due time and file.
    EXPECT_FALSE(line.value("event", "") == "Logged bell" && line.value("due", "") == loggedDue)
        << "a played firing is not missed: " << reply.Body;
    yesterdaysMissed =
        yesterdaysMissed || (line.value("event", "") == "Missed bell" &&
                             line.value("due", "") == missedDue && line.value("file", "") == fTone);
  }
  EXPECT_TRUE(yesterdaysMissed) << missedDue << " not in " << reply.Body;
  // Newest first, as the history.
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_GE(
        QDateTime::fromString(QString::fromStdString(list[i - 1].value("due", "")), Qt::ISODate),
        QDateTime::fromString(QString::fromStdString(list[i].value("due", "")), Qt::ISODate));
  }
}

// With a certificate the program speaks HTTPS only: the API answers over TLS, the login's
// cookie is Secure, and a plain HTTP request gets no answer at all.
TEST_F(RemoteProgram, WithACertificateOnlyHttpsIsServed) {
  ASSERT_NO_FATAL_FAILURE(MakeCertificate());
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  ASSERT_NO_FATAL_FAILURE(
      Start("<Schedule><Events/></Schedule>",
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
             QStringLiteral("--certificate"), fCertificate, QStringLiteral("--key"), fKey}));
  // The scheme comes from the listening line Start matched.
  EXPECT_EQ(fScheme, "https") << Said();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(fPort) + "\r\n";

  const THttpReply status = ParseReply(TlsExchange(
      fPort, fCertificate,
      "GET /api/status HTTP/1.1\r\n" + host + "Connection: close\r\n" + Basic(kPassword) + "\r\n"));
  EXPECT_EQ(status.Status, 200) << status.Body;
  EXPECT_TRUE(status.Json().contains("paused")) << status.Body;

  const std::string login = json{{"password", kPassword}}.dump();
  const THttpReply loggedIn = ParseReply(
      TlsExchange(fPort, fCertificate,
                  "POST /api/login HTTP/1.1\r\n" + host +
                      "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(login.size()) + "\r\n\r\n" + login));
  ASSERT_EQ(loggedIn.Status, 204) << loggedIn.Body;
  const std::string cookie =
      loggedIn.Headers.count("set-cookie") ? loggedIn.Headers.at("set-cookie") : "";
  // Over TLS the login's cookie must carry the Secure attribute.
  EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;

  // Plain HTTP on the same port, with the right password: not a byte of HTTP comes back.
  for (const char* path : {"/health", "/api/status"}) {
    TConnection plain(fPort);
    ASSERT_TRUE(plain.Connected());
    plain.Send(std::string("GET ") + path + " HTTP/1.1\r\n" + host + "Connection: close\r\n" +
               Basic(kPassword) + "\r\n");
    const std::string answer = plain.Receive(3000);
    // On the TLS port a plain request may get TLS bytes or a close, but never an HTTP answer.
    EXPECT_EQ(answer.find("HTTP/"), std::string::npos) << path << ": " << answer;
  }
  // The server goes on serving TLS after the plain attempts.
  EXPECT_EQ(ParseReply(TlsExchange(fPort, fCertificate,
                                   "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"))
                .Status,
            200);
}

// Only an address other hosts can reach, without a certificate, is warned of.
TEST_F(RemoteProgram, ANonLoopbackAddressWithoutACertificateIsWarnedOf) {
  ASSERT_NO_FATAL_FAILURE(MakeCertificate());
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  const struct {
    const char* Address;
    bool Certificate;
    bool Warned;
  } cases[] = {
      {"127.0.0.1:0", false, false},
      {"127.0.0.2:0", false, false},
      {"0.0.0.0:0", false, true},
      {"0.0.0.0:0", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Address) + (c.Certificate ? " with a certificate" : ""));
    QStringList arguments{QStringLiteral("--listen"), QString::fromLatin1(c.Address)};
    if (c.Certificate) {
      arguments << QStringLiteral("--certificate") << fCertificate << QStringLiteral("--key")
                << fKey;
    }
    // Start clears fErr, so each case sees only its own run's lines; Stop ends the run before the
    // next one.
    ASSERT_NO_FATAL_FAILURE(Start("<Schedule><Events/></Schedule>", arguments));
    const std::string said = Said();
    EXPECT_EQ(said.find("warning: remote access on") != std::string::npos, c.Warned) << said;
    if (c.Warned) {
      EXPECT_NE(said.find("without a certificate"), std::string::npos) << said;
    }
    Stop();
  }
}

// Remote access kept in the settings file starts with the run when the command line names
// none, never keeps the schedule from playing, and gives way to --listen.
TEST_F(RemoteProgram, RemoteAccessFromTheSettingsFileStartsUnlessTheCommandLineNamesAnother) {
  uint16_t stored = 0;
  {
    // A port free now, for the file (which cannot ask for "any").
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    stored = ntohs(address.sin_port);
    ::close(probe);
  }
  const std::string settings = "<Schedule><Settings><RemoteAccess Address=\"127.0.0.1\" Port=\"" +
                               std::to_string(stored) + "\"/></Settings><Events/></Schedule>";

  // No password yet: told, and the schedule plays on without remote access.
  {
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(settings.data(), static_cast<qint64>(settings.size()));
  }
  // Started without --listen, so remote access can come only from the settings file.
  fProgram.setProcessEnvironment(Environment());
  fProgram.start(QStringLiteral(SONARELLE_PROGRAM),
                 {QStringLiteral("--settings"), SettingsFile(), QStringLiteral("--no-window")});
  ASSERT_TRUE(fProgram.waitForStarted(5000));
  QElapsedTimer waited;
  waited.start();
  // Waits until the program tells it plays its events, failing at once if it exits first.
  while (waited.elapsed() < kWaitMs && Said().find("playing 0 events") == std::string::npos) {
    ASSERT_EQ(fProgram.state(), QProcess::Running) << Said();
    fProgram.waitForReadyRead(100);
  }
  EXPECT_NE(Said().find("--set-password"), std::string::npos) << Said();
  EXPECT_NE(Said().find("playing 0 events"), std::string::npos) << Said();
  // Still running after a further second: a missing password does not end the run.
  EXPECT_FALSE(fProgram.waitForFinished(1000)) << Said();
  EXPECT_EQ(fProgram.state(), QProcess::Running);
  Stop();
  fErr.clear();

  ASSERT_NO_FATAL_FAILURE(SetPassword());
  // With no arguments besides the settings, the listening line must name the port from the file.
  ASSERT_NO_FATAL_FAILURE(Start(settings, {}));
  EXPECT_EQ(fPort, stored) << Said();
  EXPECT_EQ(Request("GET", "/api/status").Status, 200);
  Stop();

  // --listen with port 0 wins over the file, so the port differs from the stored one.
  ASSERT_NO_FATAL_FAILURE(
      Start(settings, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
  EXPECT_NE(fPort, stored) << Said();
  EXPECT_EQ(Request("GET", "/api/status").Status, 200);
}

// An event added through the API a few seconds ahead sounds once, on the null sink; the
// as-played history and the live channel both tell of it.
TEST_F(RemoteProgram, AnEventAddedThroughTheApiSoundsOnceAndIsToldLiveAndInTheHistory) {
  // The capture starts before the program, so the tone's onset falls inside what it records.
  enginetest::MonitorCapture capture;
  std::string error;
  ASSERT_TRUE(capture.Start(&error)) << error;
  ASSERT_NO_FATAL_FAILURE(SetPassword());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn());
  TLiveChannel live(fPort, fCookie);
  ASSERT_TRUE(live.Upgraded);
  // The first message is the status as it is.
  live.Read(1000);
  ASSERT_FALSE(live.Messages.empty());
  EXPECT_EQ(json::parse(live.Messages.front()).value("type", ""), "status");

  ASSERT_EQ(Request("POST", "/api/pause").Status, 204);
  // Due four seconds from now, written to the second, after the pause and before the run.
  const QDateTime due = QDateTime::currentDateTime().addSecs(4);
  const std::string id =
      AddEvent({{"name", "Remote bell"},
                {"time", due.time().toString(QStringLiteral("HH:mm:ss")).toStdString()},
                {"days", {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}},
                {"file", fTone}});
  // Only frames after this count toward the tone, so nothing heard earlier is measured.
  const int64_t captureStart = capture.Frames();
  const THttpReply run = Request("POST", "/api/run");
  ASSERT_EQ(run.Status, 200) << run.Body;
  EXPECT_EQ(run.Json().value("paused", true), false);
  const json status = Request("GET", "/api/status").Json();
  ASSERT_FALSE(status["next"].empty()) << status.dump();
  // The new bell must be the first of what comes next.
  EXPECT_EQ(status["next"][0]["id"], id);

  QElapsedTimer waited;
  waited.start();
  enginetest::ToneMeasure heard;
  bool toldLive = false;
  // Up to ten seconds, reading the live channel in 100 ms steps, until the log line has come, a
  // tone has started, and two more seconds (2 × 44100 frames at 44100 a second) have been captured
  // after its start.
  while (waited.elapsed() < 10000) {
    for (const std::string& message : live.Read(100)) {
      const json told = json::parse(message, nullptr, false);
      toldLive =
          toldLive || (told.value("type", "") == "log" && told["line"]["event"] == "Remote bell" &&
                       told["line"]["result"] == "played");
    }
    heard = enginetest::MeasureTone(capture.Samples(), captureStart);
    if (toldLive && heard.onset >= 0 && capture.Frames() > heard.onset + 2 * 44100) {
      break;
    }
  }
  ASSERT_GE(heard.onset, 0) << "nothing was heard: " << Said();
  EXPECT_NEAR(heard.frequency, 440.0, 5.0);
  // Once: half a second of tone, not two.
  EXPECT_LT(heard.toneFrames, 44100 * 3 / 4);
  EXPECT_TRUE(toldLive) << Said();

  const json history = Request("GET", "/api/history?limit=10").Json();
  ASSERT_TRUE(history.is_array()) << history.dump();
  int played = 0;
  for (const json& line : history) {
    // Each matching line adds 1, since the comparison is a bool.
    played += line.value("event", "") == "Remote bell" && line.value("result", "") == "played";
  }
  EXPECT_EQ(played, 1) << history.dump();
  // With failures=1, no played line may appear.
  const json failures = Request("GET", "/api/history?failures=1").Json();
  for (const json& line : failures) {
    EXPECT_NE(line.value("result", ""), "played") << failures.dump();
  }
  const THttpReply metrics = Request("GET", "/metrics");
  // The metrics text must count exactly one played firing and be served as text/plain.
  EXPECT_NE(metrics.Body.find("sonarelle_firings_total{result=\"played\"} 1"), std::string::npos)
      << metrics.Body;
  EXPECT_EQ(metrics.Headers.at("content-type").rfind("text/plain", 0), 0u);
}

}  // namespace
