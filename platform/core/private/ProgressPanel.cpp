// The panel that shows how far a long piece of work is, and the pacing that
// keeps the window alive meanwhile.

#include "platform/Forms.h"

#include "Controls_p.h"
#include "QtGlue_p.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

using namespace PlatformInternal;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A framed box with the caption above a bar, centred on the form and raised
// above its controls. The form's controls stay where they are, beneath it.
// A form that is not on screen yet (its OnCreate opening a large table, as
// at start-up) gets the box as a window of its own in the middle of the
// screen instead: otherwise nothing at all would show until the work ended.
struct TProgressGuard::TPanel {
  QPointer<QFrame> Frame;
  QProgressBar* Bar = nullptr;

  explicit TPanel(QWidget* Window, const String& Caption) {
    const bool OnForm = Window->isVisible();
    Frame = OnForm ? new QFrame(Window) : new QFrame(nullptr, Qt::SplashScreen);
    Frame->setObjectName(QStringLiteral("ProgressPanel"));
    Frame->setFrameShape(QFrame::StyledPanel);
    Frame->setAutoFillBackground(true);
    auto* Layout = new QVBoxLayout(Frame);
    auto* Label = new QLabel(ToQString(Caption), Frame);
    Label->setObjectName(QStringLiteral("ProgressCaption"));
    Bar = new QProgressBar(Frame);
    Bar->setObjectName(QStringLiteral("ProgressBar"));
    Layout->addWidget(Label);
    Layout->addWidget(Bar);
    if (OnForm) {
      const int Width = std::min(320, std::max(160, Window->width() - 40));
      Frame->resize(Width, Frame->sizeHint().height());
      Frame->move((Window->width() - Width) / 2, (Window->height() - Frame->height()) / 2);
    } else {
      Frame->setWindowTitle(ToQString(Caption));
      Frame->setFrameShadow(QFrame::Raised);
      Frame->resize(320, Frame->sizeHint().height());
      if (const QScreen* Monitor = Window->screen()) {
        QRect Place = Frame->geometry();
        Place.moveCenter(Monitor->availableGeometry().center());
        Frame->move(Place.topLeft());
      }
    }
    Frame->raise();
    Frame->show();
  }
  ~TPanel() { delete Frame.data(); }  // gone already when the window went first

  void Update(int64_t Done, int64_t Total) {
    if (!Frame) return;
    if (Total <= 0) {
      Bar->setRange(0, 0);  // busy
      return;
    }
    Bar->setRange(0, 1000);
    Bar->setValue(static_cast<int>(std::clamp<int64_t>(Done * 1000 / Total, 0, 1000)));
  }
};

TProgressGuard::TProgressGuard(TControl* Control, const String& Caption, int ShowAfterMs)
    : FControl(Control), FCaption(Caption), FShowAfterMs(ShowAfterMs), FStart(NowMs()), FLastPace(FStart) {}

TProgressGuard::~TProgressGuard() = default;

bool TProgressGuard::Showing() const noexcept { return FPanel && FPanel->Frame && FPanel->Frame->isVisible(); }

void TProgressGuard::Pace(int64_t Done, int64_t Total) {
  const int64_t Now = NowMs();
  bool Paint = Now - FLastPace >= 50;
  if (!FPanel && Now - FStart >= FShowAfterMs && QCoreApplication::instance()) {
    TCustomForm* Form = GetParentForm(FControl);
    if (Form && WidgetOf(Form)) {
      FPanel = std::make_unique<TPanel>(WidgetOf(Form), FCaption);
      Paint = true;  // shown at once, not 50 ms later
    }
  }
  if (!Paint) return;
  if (FPanel) FPanel->Update(Done, Total);
  FLastPace = Now;
  Application->ProcessMessages(/*ExcludeUserInput=*/true);
}

