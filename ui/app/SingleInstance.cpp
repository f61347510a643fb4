/*
 * Lets one process hold a named lock and listen on a local socket beside it, while a later process
 * finds the lock taken and can send a short request to that socket. Take must come first: its
 * outcome tells a process whether it is the one to listen or the one to call SendRaise.
 */
#include "ui/app/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cstring>

#include "platform/OwnLog.h"

namespace UiApp {

SingleInstance::SingleInstance(const char* name) : name_(name ? name : "") {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

std::string SingleInstance::SocketPath() const {
  const std::string folder = NamedLock::LockFolder();
  return folder.empty() ? std::string() : folder + name_ + ".sock";
}

SingleInstance::Outcome SingleInstance::Take() {
  if (lock_.TryAcquire(name_.c_str())) {
    const std::string path = SocketPath();
    if (path.empty()) return Outcome::First;
    // Only the holder of the lock gets here, so a socket left by a killed first instance is
    // stale and no one else's.
    QLocalServer::removeServer(QString::fromStdString(path));
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(path))) {
      WriteLog("single instance: cannot listen on %s\r\n", path.c_str());
      // The lock is still held, so the outcome stays First; raise requests just go unheard.
      server_.reset();
      return Outcome::First;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::ServeConnection);
    return Outcome::First;
  }
  // Tells a lock held by another process from one that could not be made at all.
  return lock_.HeldElsewhere() ? Outcome::Second : Outcome::Unguarded;
}

bool SingleInstance::SendRaise(int timeoutMs) {
  const std::string path = SocketPath();
  if (path.empty()) return false;
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kRaiseRequest, static_cast<qint64>(std::strlen(kRaiseRequest)));
  const bool sent = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return sent;
}

void SingleInstance::ServeConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // The request has 5 bytes. With 3 of them here, this waits for the next readyRead; with
      // "raise" and an extra byte, the comparison below fails and nothing is raised.
      if (socket->bytesAvailable() < static_cast<qint64>(std::strlen(kRaiseRequest))) return;
      const QByteArray request = socket->read(kMaxRequestBytes);
      socket->disconnectFromServer();
      if (request == kRaiseRequest) {
        WriteLog("single instance: raise requested\r\n");
        emit raiseRequested();
      }
    });
  }
}

}  // namespace UiApp
