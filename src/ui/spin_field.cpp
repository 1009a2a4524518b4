/*
 * Keeps a spin field's number only as the text of its line edit, with no separate value. ShowText
 * writes from code with fSilent set, so validate accepts anything and TextChanged emits nothing.
 * Typed text must pass validate, which applies the mode's regex and the length limit, and then
 * TextChanged emits Changed. Reads parse leniently. Clamping happens only in SetValue,
 * SetDecimalValue, the steps and a real focus-out. Both the paste shortcut and the context menu's
 * paste entry go through Paste, so only numeric clipboard text gets in.
 */
#include "ui/spin_field.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "ui/event_rules.h"

namespace {

// Complete needs a digit before or after the point, so "1." and ".5" match but "." and "-" do not.
// The partial pattern also accepts "", "-" and "12." while the user is typing.
QRegularExpression DecimalPattern(bool Complete) {
  // Escaped because a "." decimal point would otherwise match any character.
  const QString point = QRegularExpression::escape(QLocale().decimalPoint());
  return QRegularExpression(Complete ? QStringLiteral("^-?([0-9]+(%1[0-9]*)?|%1[0-9]+)$").arg(point)
                                     : QStringLiteral("^-?[0-9]*(%1[0-9]*)?$").arg(point));
}

}  // namespace

TSpinField::TSpinField(QWidget* Parent) : QAbstractSpinBox(Parent) {
  // Our text is the value; the base class has no value of its own to track.
  setKeyboardTracking(false);
  // Every text change, including silent ones from ShowText, updates fShown here; fSilent decides
  // whether Changed is emitted.
  connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinField::TextChanged);
  // Silent, so constructing the field emits no Changed.
  ShowText(QStringLiteral("0"));
}

// The current text is not re-clamped; the new range applies from the next write, step or
// focus-out.
void TSpinField::SetRange(int32_t Min, std::optional<int32_t> Max) {
  fMin = Min;
  fMax = Max;
}

int32_t TSpinField::Value() const {
  const QString t = text();
  if (t.isEmpty()) {
    return 0;
  }
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (!ok) {
    // Text that does not parse as a whole number reads the minimum: "-" reads fMin, and so does
    // "12." typed in whole mode.
    return fMin;
  }
  // Only the int32 range is enforced here, so "99999999999" reads 2147483647 even when fMax is
  // smaller.
  return static_cast<int32_t>(std::clamp<qlonglong>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Widened to int64 by ClampWhole. ShowText is silent, so the explicit emit is the single Changed,
// sent even when the text stays the same.
void TSpinField::SetValue(int32_t Value) {
  ShowText(FormatWhole(ClampWhole(Value)));
  lineEdit()->setCursorPosition(0);
  emit Changed();
}

void TSpinField::SetDecimal(double Min, double Max, double Step) {
  fDecimal = true;
  fDecMin = Min;
  fDecMax = Max;
  fDecStep = Step;
  // Switching mode resets the text; with Min 1.0 it shows "1.0". No Changed is emitted.
  ShowText(FormatDecimal(ClampDecimal(0.0)));
}

double TSpinField::DecimalValue() const {
  const QString t = text();
  if (t.isEmpty()) {
    return 0.0;
  }
  bool ok = false;
  const double v = QLocale().toDouble(t, &ok);
  // Infinities and failed parses both read 0.0.
  return ok && std::isfinite(v) ? v : 0.0;
}

void TSpinField::SetDecimalValue(double Value) {
  ShowText(FormatDecimal(ClampDecimal(Value)));
  lineEdit()->setCursorPosition(0);
  emit Changed();
}

void TSpinField::SmartStep(bool Up) {
  if (fDecimal) {
    return;
  }
  const QString old = text();
  const int pos = lineEdit()->cursorPosition();
  const int64_t step = event_rules::CaretStep(static_cast<int>(old.size()), pos,
                                              old.startsWith(QLatin1Char('-')), fStep);
  // The sum is taken in int64, so stepping up from 2147483647 cannot overflow before the clamp.
  const int32_t n = ClampWhole(static_cast<int64_t>(Value()) + (Up ? step : -step));
  const QString shown = FormatWhole(n);
  // At a limit the text would not change, so the caret stays where the user left it.
  if (shown == old) {
    return;
  }
  ShowText(shown);
  // The caret is placed from the old and new text lengths and its old position, since the number
  // of digits may change.
  lineEdit()->setCursorPosition(event_rules::CaretAfterStep(static_cast<int>(old.size()),
                                                            static_cast<int>(shown.size()), pos));
}

bool TSpinField::Paste() {
  // Trimmed so a trailing newline from a copied cell does not fail the numeric check.
  const QString clip = QGuiApplication::clipboard()->text().trimmed();
  if (!IsNumeric(clip)) {
    return false;
  }
  QLineEdit* edit = lineEdit();
  // Builds the text the edit would show if the insert were accepted, for the comparison below.
  QString expected = edit->text();
  if (edit->hasSelectedText()) {
    expected.replace(edit->selectionStart(), edit->selectionLength(), clip);
  } else {
    expected.insert(edit->cursorPosition(), clip);
  }
  // The insert still goes through validate, so a too-long result leaves the text as it was.
  edit->insert(clip);
  if (edit->text() != expected) {
    return false;  // refused as too long or malformed
  }
  // TextChanged has already emitted Changed during the insert; Pasted follows it.
  emit Pasted();
  return true;
}

QValidator::State TSpinField::validate(QString& Input, int&) const {
  if (fSilent) {
    return QValidator::Acceptable;
  }
  const QRegularExpression pattern =
      fDecimal ? DecimalPattern(false) : QRegularExpression(QStringLiteral("^-?[0-9]*$"));
  if (!pattern.match(Input).hasMatch()) {
    return QValidator::Invalid;
  }
  // A longer text written from code may still be shortened.
  if (fMaxLength > 0 && Input.size() > fMaxLength && Input.size() > fShown.size()) {
    return QValidator::Invalid;
  }
  return QValidator::Acceptable;
}

// Empty, so text is never corrected when editing finishes; out-of-range text is handled in
// focusOutEvent.
void TSpinField::fixup(QString&) const {}

QString TSpinField::FormatWhole(int32_t Value) const {
  if (Value < 0) {
    return QString::number(Value);
  }
  // With fDigits 2, 5 shows "05"; negatives are never padded, so -5 shows "-5".
  return QStringLiteral("%1").arg(Value, fDigits, 10, QLatin1Char('0'));
}

void TSpinField::stepBy(int Steps) {
  bool changed = false;
  if (fDecimal) {
    const double old = DecimalValue();
    // Rounded to one decimal before clamping, so 0.1 plus two 0.1 steps gives 0.3, not
    // 0.30000000000000004.
    const double n = ClampDecimal(std::round((old + fDecStep * Steps) * 10.0) / 10.0);
    ShowText(FormatDecimal(n));
    changed = n != old;
  } else {
    const int32_t old = Value();
    // The product is taken in int64, so a large Steps times fStep cannot overflow.
    const int32_t n = ClampWhole(static_cast<int64_t>(old) + static_cast<int64_t>(fStep) * Steps);
    ShowText(FormatWhole(n));
    changed = n != old;
  }
  // Selected with the caret in front, so a step back by the caret is the own step.
  lineEdit()->setSelection(static_cast<int>(text().size()), -static_cast<int>(text().size()));
  if (changed) {
    emit Changed();
  }
}

QAbstractSpinBox::StepEnabled TSpinField::stepEnabled() const {
  if (isReadOnly()) {
    return StepNone;
  }
  // Both directions stay enabled at the limits; a step there just leaves changed false.
  return StepUpEnabled | StepDownEnabled;
}

void TSpinField::focusOutEvent(QFocusEvent* Event) {
  // A popup menu or another window takes the focus without the field being left: the user
  // comes back to the field as typed.
  const bool left =
      Event->reason() != Qt::PopupFocusReason && Event->reason() != Qt::ActiveWindowFocusReason;
  // Only text that reads out of range is rewritten; in-range text such as "007" is left as typed.
  if (left && OutOfRange()) {
    if (fDecimal) {
      // SetDecimalValue and SetValue clamp, reformat and emit Changed.
      SetDecimalValue(DecimalValue());
    } else {
      SetValue(Value());
    }
  }
  QAbstractSpinBox::focusOutEvent(Event);
}

void TSpinField::keyPressEvent(QKeyEvent* Event) {
  // Routing the shortcut through Paste keeps non-numeric clipboard text out; the event is accepted
  // even when Paste refuses, so nothing is inserted.
  if (Event->matches(QKeySequence::Paste)) {
    Paste();
    Event->accept();
    return;
  }
  QAbstractSpinBox::keyPressEvent(Event);
}

void TSpinField::contextMenuEvent(QContextMenuEvent* Event) {
  std::unique_ptr<QMenu> menu(lineEdit()->createStandardContextMenu());
  // The standard menu names its paste entry by its shortcut only.
  const QString pasteKey =
      QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
  for (QAction* action : menu->actions()) {
    if (action->text().endsWith(pasteKey)) {
      // Removes the line edit's own paste handling, so the entry runs only Paste.
      disconnect(action, &QAction::triggered, nullptr, nullptr);
      connect(action, &QAction::triggered, this, [this] { Paste(); });
    }
  }
  // The menu takes focus with the popup reason, so focusOutEvent leaves the text unclamped
  // meanwhile.
  menu->exec(Event->globalPos());
}

int32_t TSpinField::ClampWhole(int64_t Value) const {
  int64_t v = std::max<int64_t>(Value, fMin);
  if (fMax) {
    v = std::min<int64_t>(v, *fMax);
  }
  // fMin is an int32, so only the upper cap is needed; 5000000000 with no fMax gives 2147483647.
  return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

double TSpinField::ClampDecimal(double Value) const {
  if (std::isnan(Value)) {
    // std::clamp would pass NaN through unchanged, so NaN is turned into the minimum instead.
    return fDecMin;
  }
  return std::clamp(Value, fDecMin, fDecMax) + 0.0;  // no "-0.0"
}

bool TSpinField::OutOfRange() const {
  if (fDecimal) {
    const double v = DecimalValue();
    return v < fDecMin || v > fDecMax;
  }
  const int32_t v = Value();
  // Empty text reads 0, so it counts as out of range when fMin is above 0.
  return v < fMin || (fMax && v > *fMax);
}

bool TSpinField::IsNumeric(const QString& Text) const {
  const QRegularExpression pattern =
      fDecimal ? DecimalPattern(true) : QRegularExpression(QStringLiteral("^-?[0-9]+$"));
  // The complete patterns refuse "", "-" and a lone point, so Paste inserts only a full number.
  return pattern.match(Text).hasMatch();
}

void TSpinField::ShowText(const QString& Text) {
  fSilent = true;
  lineEdit()->setText(Text);
  fSilent = false;
  // Set after setText because TextChanged has already stored the same text.
  fShown = Text;
}

QString TSpinField::FormatDecimal(double Value) const {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  return locale.toString(Value, 'f', 1);
}

void TSpinField::TextChanged() {
  fShown = lineEdit()->text();
  if (!fSilent) {
    emit Changed();
  }
}
