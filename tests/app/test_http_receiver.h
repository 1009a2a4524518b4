#pragma once

// A webhook receiver for tests: plain HTTP on 127.0.0.1, one request per connection; keeps each
// POST's body and answers with the status it is given.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class TTestHttpReceiver {
 public:
  // Port 0: any free one.
  bool Listen(quint16 Port = 0) {
    fServer = std::make_unique<QTcpServer>();
    QObject::connect(fServer.get(), &QTcpServer::newConnection, fServer.get(), [this] {
      while (QTcpSocket* socket = fServer->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) {
            return;
          }
          qsizetype length = 0;
          for (const QByteArray& line : buffer->left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
              length = line.mid(15).trimmed().toLongLong();
            }
          }
          if (buffer->size() < end + 4 + length) {
            return;
          }
          Bodies << buffer->mid(end + 4, length);
          socket->write("HTTP/1.1 " + QByteArray::number(Status) +
                        " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    return fServer->listen(QHostAddress::LocalHost, Port);
  }
  void Close() { fServer.reset(); }
  quint16 Port() const { return fServer->serverPort(); }
  QByteArray Url() const { return "http://127.0.0.1:" + QByteArray::number(Port()) + "/hook"; }

  // Runs the event loop until Count bodies are in, or TimeoutMs passed.
  bool WaitFor(qsizetype Count, int TimeoutMs) {
    return QTest::qWaitFor([&] { return Bodies.size() >= Count; }, TimeoutMs);
  }

  int Status = 200;
  QList<QByteArray> Bodies;

 private:
  std::unique_ptr<QTcpServer> fServer;
};
