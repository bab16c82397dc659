#pragma once
// Platform-internal: what keeps an open dataset looking for what others
// wrote to its storage (TDataSet::RefreshChanges): a timer about once a
// second, the application becoming active, and a request for the next
// moment no handler is at work (after a write that found the storage
// changed, or a write refused because its row had changed).

#include "platform/DB.h"

#include <QTimer>

class TDataSet::TRefresher {
public:
  explicit TRefresher(TDataSet& DataSet);
  ~TRefresher();
  TRefresher(const TRefresher&) = delete;
  TRefresher& operator=(const TRefresher&) = delete;

  void SetInterval(int Ms);
  void Request();

private:
  void Tick();
  void Soon();

  TDataSet& FDataSet;
  QTimer FTick;
  QTimer FSoon;  // single shot: the request, tried again until the dataset is at rest
  int FHook = 0;
};
