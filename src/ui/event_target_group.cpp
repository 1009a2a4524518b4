/*
 * Builds the event editor's output group and a short tooltip text for an event's target. Load
 * fills the Plays on combo through Offer, which keeps fTargets in step with the combo's rows: the
 * schedule's output first, then each zone, then each listed output, plus a marked extra row when
 * the event's own target matches none of them. Save writes a target back only when a row other
 * than the loaded one is chosen, so a target the lists no longer hold survives an untouched
 * dialog. Priority goes through the combo index, which Load and Save cast straight to and from
 * TPriority.
 */
#include "ui/event_target_group.h"

#include <QComboBox>
#include <QLabel>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// An output is stored by its lasting id, by its name where it gives none.
std::string StoredId(const TListedOutput& Output) {
  // Load's rows and the stored outputs both use this key, so an output with no id is matched by
  // its name.
  return Output.Id.empty() ? Output.Name : Output.Id;
}

// The output as shown: its name when listed now, else its id marked.
QString OutputText(const std::string& Id, const std::vector<TListedOutput>& Listed) {
  const TOutputChoice choice = ChooseOutput({Id, {}, -1}, Listed);
  // An empty id shows the first listed output's name, whatever ChooseOutput returned.
  if (Id.empty() && !Listed.empty()) {
    return QString::fromStdString(Listed.front().Name);
  }
  // Only a direct match, with no fallback and no reason given, indexes Listed by Position;
  // anything else shows the raw id marked as not connected.
  if (!choice.Fallback && choice.Why.empty()) {
    return QString::fromStdString(Listed[static_cast<size_t>(choice.Position)].Name);
  }
  return QString::fromStdString(Id) + QStringLiteral(" (not connected)");
}

QString OutputsText(const std::vector<std::string>& Ids, const std::vector<TListedOutput>& Listed) {
  QString text;
  for (const std::string& id : Ids) {
    // Comma-separated, e.g. "A, B (not connected)" when only the first id is listed now.
    text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + OutputText(id, Listed);
  }
  return text;
}

}  // namespace

QString EventTargetText(const TEvent& Event, const std::vector<TListedOutput>& Listed) {
  QStringList lines;
  // A zone takes precedence over outputs, as in Load. With neither set and a Normal priority, no
  // line is added and the text is empty.
  if (!Event.Zone.empty()) {
    lines << QStringLiteral("Plays on: Zone ") + QString::fromStdString(Event.Zone);
  } else if (!Event.Outputs.empty()) {
    lines << QStringLiteral("Plays on: ") + OutputsText(Event.Outputs, Listed);
  }
  if (Event.Priority != TPriority::Normal) {
    lines << QStringLiteral("Priority: ") + QLatin1String(PriorityName(Event.Priority));
  }
  return lines.join(QLatin1Char('\n'));
}

TEventTargetGroup::TEventTargetGroup(QWidget* Parent)
    : QGroupBox(QStringLiteral("Output"), Parent) {
  setObjectName(QStringLiteral("gbTarget"));
  // Children are placed by fixed geometry with no layout, so these sizes decide what fits inside
  // the group.
  auto* laPlaysOn = new QLabel(QStringLiteral("Plays on"), this);
  laPlaysOn->setObjectName(QStringLiteral("laPlaysOn"));
  laPlaysOn->setGeometry(6, 17, 50, 22);
  cbPlaysOn = new QComboBox(this);
  cbPlaysOn->setObjectName(QStringLiteral("cbPlaysOn"));
  cbPlaysOn->setGeometry(56, 17, 150, 22);
  laPlaysOn->setBuddy(cbPlaysOn);
  auto* laPriority = new QLabel(QStringLiteral("Priority"), this);
  laPriority->setObjectName(QStringLiteral("laPriority"));
  laPriority->setGeometry(214, 17, 40, 22);
  cbPriority = new QComboBox(this);
  cbPriority->setObjectName(QStringLiteral("cbPriority"));
  cbPriority->setGeometry(254, 17, 82, 22);
  laPriority->setBuddy(cbPriority);
  // Added in this order because the row index is what Load and Save cast to and from TPriority.
  for (const TPriority p : {TPriority::Normal, TPriority::Announcement, TPriority::Alarm}) {
    cbPriority->addItem(QLatin1String(PriorityName(p)));
  }
  cbPriority->setToolTip(
      QStringLiteral("An announcement lowers the normal sounds on its outputs; an alarm ends "
                     "every other sound there and holds back what is due while it sounds"));
}

void TEventTargetGroup::Offer(const QString& Text, TTarget Target) {
  cbPlaysOn->addItem(Text);
  // The row's full text doubles as its tooltip, so a row cut by the combo's width can still be
  // read.
  cbPlaysOn->setItemData(cbPlaysOn->count() - 1, Text, Qt::ToolTipRole);
  // The target pushed here has the index of the row just added; Load clears both lists together to
  // keep that pairing.
  fTargets.push_back(std::move(Target));
}

void TEventTargetGroup::Load(const TEvent& Event, const std::vector<TZone>& Zones,
                             const std::vector<TListedOutput>& Listed) {
  cbPlaysOn->clear();
  fTargets.clear();
  // Row 0 is an empty target: no zone and no outputs.
  Offer(QStringLiteral("The schedule's output"), {});
  for (const TZone& zone : Zones) {
    Offer(QStringLiteral("Zone: ") + QString::fromStdString(zone.Name), {zone.Name, {}});
  }
  for (const TListedOutput& output : Listed) {
    // Each output row holds a single id, so an event with several outputs only matches through the
    // extra row offered below.
    Offer(OutputText(StoredId(output), Listed), {{}, {StoredId(output)}});
  }
  // Read as the player reads it: a zone wins over outputs.
  const TTarget own = !Event.Zone.empty() ? TTarget{Event.Zone, {}} : TTarget{{}, Event.Outputs};
  // Compared by value through the defaulted ==, so outputs must match in order as well as content.
  auto found = std::find(fTargets.begin(), fTargets.end(), own);
  // An event on a zone that Zones no longer has gets a row such as "Zone: X (not defined)", which
  // is then selected as the loaded one.
  if (found == fTargets.end()) {
    QString text;
    if (!own.Zone.empty()) {
      text = QStringLiteral("Zone: ") + QString::fromStdString(own.Zone) +
             QStringLiteral(" (not defined)");
    } else {
      text = OutputsText(own.Outputs, Listed);
    }
    Offer(text, own);
    found = fTargets.end() - 1;
  }
  // This is the row Save treats as untouched.
  fLoaded = static_cast<int>(found - fTargets.begin());
  cbPlaysOn->setCurrentIndex(fLoaded);
  cbPlaysOn->setToolTip(cbPlaysOn->currentText());
  cbPriority->setCurrentIndex(static_cast<int>(Event.Priority));
}

void TEventTargetGroup::Save(TEvent& Event) const {
  const int index = cbPlaysOn->currentIndex();
  // An unchanged selection leaves Zone and Outputs as the event had them. That includes an event
  // with both set, which the target built in Load reduced to the zone alone.
  if (index != fLoaded && index >= 0 && static_cast<size_t>(index) < fTargets.size()) {
    Event.Zone = fTargets[static_cast<size_t>(index)].Zone;
    Event.Outputs = fTargets[static_cast<size_t>(index)].Outputs;
  }
  // Clamped to 0..2; the -1 index of an empty combo becomes 0.
  Event.Priority = static_cast<TPriority>(std::clamp(cbPriority->currentIndex(), 0, 2));
}
