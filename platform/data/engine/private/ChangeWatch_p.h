#pragma once
// Platform-internal: what makes a table hear at once of what others commit,
// where its engine is told (TTableEngine::ChangeSocket: a server's
// notifications), and what tells an engine that is told nothing that the
// application came to the front (TTableEngine::Activated).
//
// The socket is watched between looks only: once it stirs the watch asks
// for a look (the table's RequestRefresh) and rests until Rearm, which the
// table calls after each call into the engine, the look included. A socket
// watched while its news wait unread would wake the program over and over.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace dbengine {

class TTableEngine;

class TChangeWatch {
public:
  TChangeWatch(TTableEngine& Engine, std::function<void()> Look);
  ~TChangeWatch();
  TChangeWatch(const TChangeWatch&) = delete;
  TChangeWatch& operator=(const TChangeWatch&) = delete;

  // Watches the engine's socket as it is now (another after a connection
  // made anew, none while there is none).
  void Rearm();

private:
  TTableEngine& FEngine;
  std::function<void()> FLook;
  int FSocket = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
  int FHook = 0;
};

}  // namespace dbengine
