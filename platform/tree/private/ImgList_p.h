#pragma once
// Platform-internal: the pixels behind image lists and icons, for the
// widgets that draw them. Include only from platform/ sources and tests.

#include "platform/ImgList.h"

class QPixmap;

// A null pixmap when List is null or Index is outside it.
QPixmap ImageListPixmap(const TCustomImageList* List, int Index);

struct TIconAccess {
  static QPixmap Pixmap(const TIcon& Icon);
  static void SetPixmap(TIcon& Icon, const QPixmap& Pixmap);
};
