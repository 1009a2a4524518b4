#pragma once

// The remote access server: HTTP/1.1 and a WebSocket live channel (Boost.Beast on
// Boost.Asio), with HTTPS when a certificate is given. It runs on threads of its own: an IO
// thread for every connection, and a worker for what is slow on purpose or touches files
// (password hashes, the as-played log, the output list). Whatever reads or changes the
// schedule is a queued call to the session's thread whose answer the IO thread awaits
// without blocking; a client that stalls or floods costs nobody else anything.

#include <cstdint>
#include <memory>
#include <string>

class TScheduleSession;
class TRemoteApi;

struct TRemoteOptions {
  std::string Address = "127.0.0.1";
  uint16_t Port = 8380;  // 0: any free port (tests)
  std::string PasswordHash;
  // Both or neither: HTTPS only when given.
  std::string CertificateFile;
  std::string KeyFile;
  // Where the as-played log is, for /api/history.
  std::string LogFolder;
  // Asked for on the command line: a run that cannot listen ends. From the settings file it
  // is told and the schedule plays on without it.
  bool Required = true;
};

class TRemoteServer {
 public:
  // Session thread. Api must live on the session's thread and outlive the server.
  TRemoteServer(TRemoteApi& Api, TRemoteOptions Options);
  // Ends every connection and joins the threads.
  ~TRemoteServer();
  TRemoteServer(const TRemoteServer&) = delete;
  TRemoteServer& operator=(const TRemoteServer&) = delete;

  // Binds and starts; false with Error when the address cannot be listened on or the
  // certificate not read.
  bool Start(std::string& Error);
  // The port listened on, once started.
  uint16_t Port() const;

  // Any thread, never blocks.
  void Publish(std::string Message);

  struct TCore;

 private:
  std::shared_ptr<TCore> fCore;
};

// True when Address is a loopback address (127.0.0.0/8, ::1, "localhost").
bool IsLoopbackAddress(const std::string& Address);
