#pragma once

// The event editor's "Plays on" and "Priority": where an event sounds (the schedule's output,
// a zone, or outputs of its own) and how it stands against other sounds.

#include <QGroupBox>

#include <string>
#include <vector>

#include "audio/output_choice.h"
#include "model/project_classes.h"

class QComboBox;

// Where the event plays and its priority, in a line or two for a tooltip ("Plays on: Zone
// Whole school", "Priority: Alarm"); empty for the schedule's output at Normal.
QString EventTargetText(const TEvent& Event, const std::vector<TListedOutput>& Listed);

class TEventTargetGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TEventTargetGroup(QWidget* Parent);

  // Offers the schedule's output, each zone and each output listed, and selects the event's
  // target; one the lists do not hold (an output not connected now, a zone no longer
  // defined) is offered too, marked, so that it is kept as it is.
  void Load(const TEvent& Event, const std::vector<TZone>& Zones,
            const std::vector<TListedOutput>& Listed);
  void Save(TEvent& Event) const;

 private:
  struct TTarget {
    std::string Zone;
    std::vector<std::string> Outputs;
    bool operator==(const TTarget&) const = default;
  };
  void Offer(const QString& Text, TTarget Target);

  QComboBox* cbPlaysOn;
  QComboBox* cbPriority;
  std::vector<TTarget> fTargets;  // by the index of cbPlaysOn
  int fLoaded = -1;               // the event's own: kept as it was unless another is chosen
};
