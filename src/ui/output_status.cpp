/*
 * Builds the status line for an output state: the reason alone when no device is open, else the
 * device name with any reason in brackets.
 */
#include "ui/output_status.h"

#include "audio/output_state.h"

QString OutputStateText(const TOutputState& State) {
  const QString why = QString::fromStdString(State.Why);
  if (State.Device.empty()) {
    return why.isEmpty() ? QStringLiteral("No audio output") : why;
  }
  QString text = QStringLiteral("Output: ") + QString::fromStdString(State.Device);
  if (!why.isEmpty()) {
    text += QStringLiteral(" (") + why + QStringLiteral(")");
  }
  return text;
}
