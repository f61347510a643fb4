#pragma once
// One Selvo at a time: a named lock in the root-only lock folder, and beside it a local socket
// on which the running instance hears a second start's request to come to the front.

#include <QObject>
#include <memory>
#include <string>

#include "platform/NamedLock.h"

class QLocalServer;

namespace UiApp {

inline constexpr const char kSingleInstanceName[] = "Bravik_Mutex_905172_Nordhave";
inline constexpr const char kRaiseRequest[] = "raise";
// The only request there is; anything longer is not read.
inline constexpr int kMaxRequestBytes = 16;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Outcome { First, Second, Unguarded };

  explicit SingleInstance(const char* name = kSingleInstanceName);
  ~SingleInstance() override;

  // Takes the lock. First: this process holds it and listens for raise requests. Second:
  // another holds it. Unguarded: there is no lock folder (or the lock file cannot be made).
  Outcome Take();
  // From a second instance: asks the first to come to the front. True when it was delivered.
  bool SendRaise(int timeoutMs = 2000);
  std::string SocketPath() const;

 signals:
  void raiseRequested();

 private:
  void ServeConnection();

  std::string name_;
  NamedLock lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace UiApp
