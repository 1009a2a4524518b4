#include "app/service_notifier.h"

#include <QLocale>

#include <systemd/sd-daemon.h>

#include "model/clock.h"
#include "model/next_firings.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "support/time_display.h"

namespace {

void Notify(const std::string& Message) {
  // Keeps NOTIFY_SOCKET for the next message; does nothing without it.
  sd_notify(0, Message.c_str());
}

// The message is lines of NAME=VALUE: a line break in a name would start another assignment.
std::string OneLine(const std::string& Text) {
  std::string line = Text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = ' ';
    }
  }
  return line;
}

}  // namespace

std::string ServiceStatusText(const TSchedule& Document, const QDateTime& Now) {
  const TEventList& events = *Document.Events;
  if (events.Count() == 0) {
    return "Nothing plays: the schedule has no events.";
  }
  if (Document.Paused()) {
    return "Paused: nothing plays.";
  }
  const std::vector<TNextFiring> next =
      NextFirings(events, &Document.Holidays, Now, 1, &Document.DayTypes);
  if (next.empty()) {
    return "Nothing plays: no event is set for any day.";
  }
  // As the window's status bar says it, in the user's regional formats.
  return "Next: " + OneLine(next.front().Event->Name()) + ", " +
         FiringWhenText(next.front().At, Now, QLocale()).toStdString();
}

TServiceNotifier::TServiceNotifier(const TSchedule& Document, QObject* Parent)
    : QObject(Parent), fDocument(Document) {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    fPingEvery = std::chrono::microseconds(usec / 2);
  }
  // The ping comes from the ticker's own tick: a ticker that hangs or stops is restarted.
  connect(&Document.Events->Ticker(), &TTicker::Ticked, this, &TServiceNotifier::OnTick);
  // A paused schedule has no ticks; the ticker's thread still answers for it.
  fPausedTimer.callOnTimeout(this, &TServiceNotifier::WhilePaused);
}

void TServiceNotifier::Ready() {
  fRunning = true;
  Notify("READY=1");
  UpdateStatus();
  if (fPingEvery.count() > 0) {
    Ping();
    // Checked more often than a ping is due, so pausing never stretches the gap much.
    fPausedTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(fPingEvery) / 4);
  }
}

void TServiceNotifier::Stopping() {
  fRunning = false;
  fPausedTimer.stop();
  Notify("STOPPING=1");
}

void TServiceNotifier::OnTick() {
  if (!fRunning) {
    return;
  }
  UpdateStatus();
  if (fPingEvery.count() > 0 && std::chrono::steady_clock::now() - fLastPing >= fPingEvery) {
    Ping();
  }
}

void TServiceNotifier::WhilePaused() {
  if (!fRunning || fDocument.Events->Ticker().Enabled()) {
    return;
  }
  UpdateStatus();
  if (std::chrono::steady_clock::now() - fLastPing >= fPingEvery) {
    Ping();
  }
}

void TServiceNotifier::Ping() {
  fLastPing = std::chrono::steady_clock::now();
  Notify("WATCHDOG=1");
}

void TServiceNotifier::UpdateStatus() {
  std::string status = ServiceStatusText(fDocument, WallClockNow());
  if (status != fStatus) {
    fStatus = std::move(status);
    Notify("STATUS=" + fStatus);
  }
}
