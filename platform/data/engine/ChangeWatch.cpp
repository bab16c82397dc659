/*
 * Runs the look callback when the application is activated or the engine's socket has input; Rearm
 * must follow to hear the socket again.
 */
#include "ChangeWatch_p.h"

#include "TableEngine_p.h"

#include "platform/Forms.h"

#include <QSocketNotifier>

namespace dbengine {

TChangeWatch::TChangeWatch(TTableEngine& Engine, std::function<void()> Look) : FEngine(Engine), FLook(std::move(Look)) {
  FHook = Application->AddActivationHook([this] {
    FEngine.Activated();
    FLook();
  });
  Rearm();
}

TChangeWatch::~TChangeWatch() { Application->RemoveActivationHook(FHook); }

void TChangeWatch::Rearm() {
  const int Socket = FEngine.ChangeSocket();
  if (Socket != FSocket) {
    FNotifier.reset();
    FSocket = Socket;
    // A negative socket, as during a transaction, leaves no notifier until a later Rearm.
    if (Socket < 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(Socket, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
      // Unread input would fire this again at once, so it stays off until Rearm.
      FNotifier->setEnabled(false);
      FLook();
    });
  }
  if (FNotifier && !FNotifier->isEnabled()) FNotifier->setEnabled(true);
}

}  // namespace dbengine
