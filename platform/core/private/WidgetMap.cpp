/*
 * Keeps two process-wide registries: one leads from a widget to its control, the other holds the
 * controls that now exist. FindControl climbs from a widget through its parents until one is
 * mapped, so a click on an inner widget finds the control around it.
 */
#include "WidgetMap_p.h"

#include "Controls_p.h"

#include <QHash>
#include <QWidget>

#include <unordered_set>

namespace {

QHash<const QWidget*, TControl*>& WidgetMap() {
  // Created on first use, so it is ready even when called during static initialisation.
  static QHash<const QWidget*, TControl*> Map;
  return Map;
}

std::unordered_set<const TControl*>& LiveControls() {
  static std::unordered_set<const TControl*> Set;
  return Set;
}

}  // namespace

void PlatformInternal::MapWidget(const QWidget* Widget, TControl* Control) { WidgetMap().insert(Widget, Control); }
void PlatformInternal::UnmapWidget(const QWidget* Widget) { WidgetMap().remove(Widget); }
TControl* PlatformInternal::FindOwnControl(const QWidget* Widget) { return WidgetMap().value(Widget, nullptr); }

void PlatformInternal::ControlCreated(const TControl* Control) { LiveControls().insert(Control); }
void PlatformInternal::ControlDestroyed(const TControl* Control) { LiveControls().erase(Control); }

// Compares the address without following it, so a pointer to a destroyed control may be asked
// about.
bool PlatformInternal::Alive(const TControl* Control) { return Control && LiveControls().count(Control) != 0; }

TControl* PlatformInternal::FindControl(QWidget* Widget) {
  const auto& Map = WidgetMap();
  for (QWidget* W = Widget; W; W = W->parentWidget())
    if (TControl* C = Map.value(W, nullptr)) return C;
  return nullptr;
}
