/*
 * Tests a numeric spin field's reading, writing, typing, stepping, pasting and decimal-locale
 * behaviour. Each case builds a fresh window through Make, holding the field under test and a
 * second field. Tests that send keys call ShowFocused first so the events reach the focused field.
 * Results are checked through text() and Value(), and the Changed and Pasted signals are counted
 * with QSignalSpy.
 */
#include "ui/spin_field.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

// Lets gtest print QString values in failure messages as readable text rather than raw bytes.
static void PrintTo(const QString& Text, std::ostream* Out) {
  *Out << Text.toStdString();
}

namespace {

// Setup for one field; a max of std::nullopt gives the field no upper bound, as kMinutes shows by
// accepting 1000.
struct Range {
  int32_t min;
  std::optional<int32_t> max;
  int32_t step;
  int maxLength;
};

constexpr Range kVolume{-60, 0, 1, 0};
constexpr Range kMinutes{0, std::nullopt, 1, 3};
constexpr Range kSeconds{0, 59, 1, 2};
// With a step of 10, Up from 980 reaches the 990 maximum and Down from 5 clamps to the 0 minimum.
constexpr Range kMilliseconds{0, 990, 10, 3};

// A window with the field under test and a second field to take the focus away.
class SpinFieldTest : public ::testing::Test {
 protected:
  // Each call replaces window, so the previous window is destroyed together with its children;
  // field and other are then set to the new widgets, which the window owns.
  TSpinField* Make(const Range& r) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    field = new TSpinField(window.get());
    field->SetRange(r.min, r.max);
    field->SetStep(r.step);
    field->SetMaxLength(r.maxLength);
    other = new TSpinField(window.get());
    layout->addWidget(field);
    layout->addWidget(other);
    return field;
  }

  // The window must be active before setFocus takes effect and before QTest key clicks reach the
  // field.
  void ShowFocused() {
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    EXPECT_TRUE(field->hasFocus());
  }

  // Shows text as if typed, without running through the key handling.
  void Show(const QString& text) { field->Editor()->setText(text); }

  std::unique_ptr<QWidget> window;
  TSpinField* field = nullptr;
  TSpinField* other = nullptr;
};

// Reading never clamps. For kVolume, an empty text reads 0 and "-" reads the minimum -60, while
// "-75" and "5" read as-is outside -60..0. For kSeconds, "-" reads its minimum 0 and "75" stays 75
// above the 59 maximum. The shown text is never rewritten.
TEST_F(SpinFieldTest, ReadsEmptyAsZeroJunkAsMinimumAndNeverClamps) {
  struct Case {
    Range range;
    QString text;
    int32_t value;
  };
  const Case cases[] = {
      {kVolume, "", 0},     {kVolume, "-", -60}, {kVolume, "-75", -75},
      {kVolume, "5", 5},    {kVolume, "007", 7}, {kSeconds, "-", 0},
      {kSeconds, "75", 75}, {kMinutes, "", 0},   {kMilliseconds, "995", 995},
  };
  for (const Case& c : cases) {
    Make(c.range);
    Show(c.text);
    EXPECT_EQ(field->Value(), c.value) << c.text.toStdString();
    EXPECT_EQ(field->text(), c.text);
  }
}

// SetValue clamps into the range, for example 995 to 990 for milliseconds and -3 to 0 for seconds.
// Writing the same value twice still emits Changed twice. For kMinutes, 1000 is shown in full
// despite a maxLength of 3.
TEST_F(SpinFieldTest, WriteFromCodeClampsAndAlwaysRunsTheChangeReaction) {
  struct Case {
    Range range;
    int32_t written;
    QString shown;
  };
  const Case cases[] = {{kVolume, 5, "0"},        {kVolume, -75, "-60"},
                        {kVolume, -12, "-12"},    {kMilliseconds, 995, "990"},
                        {kMinutes, 1000, "1000"},  // longer than may be typed, not cut
                        {kSeconds, -3, "0"}};
  for (const Case& c : cases) {
    Make(c.range);
    QSignalSpy changed(field, &TSpinField::Changed);
    field->SetValue(c.written);
    EXPECT_EQ(field->text(), c.shown) << c.written;
    field->SetValue(c.written);  // the same value again
    EXPECT_EQ(changed.count(), 2) << c.written;
  }
}

// Each typed character emits Changed, so "-75" gives three. Out-of-range text is kept until the
// focus moves to another widget in the same window, which clamps it to -60 and emits Changed once
// more.
TEST_F(SpinFieldTest, TypedOutOfRangeTextStaysUntilTheFocusLeaves) {
  Make(kVolume);
  ShowFocused();
  field->Editor()->selectAll();
  QSignalSpy changed(field, &TSpinField::Changed);
  QTest::keyClicks(field, "-75");
  EXPECT_EQ(field->text(), "-75");
  EXPECT_EQ(field->Value(), -75);
  const int whileTyping = changed.count();
  EXPECT_EQ(whileTyping, 3);

  // Its own context menu or another window takes the focus without the field being left.
  QTimer::singleShot(0, [] {
    if (QWidget* menu = QApplication::activePopupWidget()) {
      menu->close();
    }
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(2, 2),
                              field->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(field, &menuEvent);
  QWidget elsewhere;
  elsewhere.show();
  QApplication::setActiveWindow(&elsewhere);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  EXPECT_EQ(field->text(), "-75");
  EXPECT_EQ(changed.count(), whileTyping);

  QApplication::setActiveWindow(window.get());
  EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  other->setFocus();
  EXPECT_EQ(field->text(), "-60");
  EXPECT_EQ(changed.count(), whileTyping + 1);

  // In range: leaving the field writes nothing.
  field->setFocus();
  field->Editor()->selectAll();
  QTest::keyClicks(field, "-7");
  const int before = changed.count();
  // "-7" lies inside -60..0, so leaving the field neither rewrites the text nor emits Changed.
  other->setFocus();
  EXPECT_EQ(field->text(), "-7");
  EXPECT_EQ(changed.count(), before);
}

// Typing stops at maxLength (3 for minutes, 2 for seconds), drops letters, and accepts a minus
// sign only at the start.
TEST_F(SpinFieldTest, TypingIsLimitedToNumbersAndTheMaximumLength) {
  struct Case {
    Range range;
    QString typed;
    QString shown;
  };
  const Case cases[] = {{kMinutes, "1234", "123"},
                        {kSeconds, "123", "12"},
                        {kMilliseconds, "4a5", "45"},
                        {kVolume, "-1-2", "-12"}};
  for (const Case& c : cases) {
    Make(c.range);
    ShowFocused();
    field->Editor()->selectAll();
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(field->text(), c.shown) << c.typed.toStdString();
  }
}

// An arrow key steps by the field's own step and clamps to the range. Changed is emitted only when
// the text actually changes, so Up at the 0 maximum emits nothing. Minutes have no maximum, so 998
// steps up to 999.
TEST_F(SpinFieldTest, ArrowKeysAndSpinButtonsStepClampAndReactOnlyOnAChange) {
  struct Case {
    Range range;
    int32_t start;
    Qt::Key key;
    QString shown;
    bool reacted;
  };
  const Case cases[] = {
      {kVolume, -1, Qt::Key_Up, "0", true},          {kVolume, 0, Qt::Key_Up, "0", false},
      {kVolume, -60, Qt::Key_Down, "-60", false},    {kSeconds, 58, Qt::Key_Up, "59", true},
      {kMilliseconds, 980, Qt::Key_Up, "990", true}, {kMilliseconds, 5, Qt::Key_Down, "0", true},
      {kMinutes, 998, Qt::Key_Up, "999", true},
  };
  for (const Case& c : cases) {
    Make(c.range);
    ShowFocused();
    field->SetValue(c.start);
    QSignalSpy changed(field, &TSpinField::Changed);
    QTest::keyClick(field, c.key);
    EXPECT_EQ(field->text(), c.shown) << c.start;
    EXPECT_EQ(changed.count(), c.reacted ? 1 : 0) << c.start;
  }
  // The spin buttons step the same way.
  Make(kSeconds);
  field->SetValue(10);
  field->stepUp();
  EXPECT_EQ(field->text(), "11");
  field->stepDown();
  field->stepDown();
  EXPECT_EQ(field->text(), "9");
}

// SmartStep sets its step size from the caret: it uses ten to the power of the number of digits
// right of the caret. A caret at the very start, or just after a leading "-", uses the field's own
// step instead. Traces: "340" with the caret at 1 leaves two digits to the right, giving 100, so
// the result is 240. "-15" with the caret at 2 gives 10, so the result is -25. "57" stepped up at
// caret 1 reaches 67, which clamps to 59. No case emits Changed.
TEST_F(SpinFieldTest, SmartStepGoesByTheCaretAndRunsNoReaction) {
  struct Case {
    Range range;
    QString text;
    int caret;
    bool up;
    QString shown;
  };
  const Case cases[] = {
      {kSeconds, "57", 0, false, "56"},  // caret at the start: the own step
      {kSeconds, "57", 2, false, "56"},  // at the end: 10^0
      {kSeconds, "57", 1, false, "47"},  // one character right of it: 10^1
      {kSeconds, "57", 1, true, "59"},   // clamped
      {kMilliseconds, "340", 0, false, "330"},
      {kMilliseconds, "340", 3, false, "339"},
      {kMilliseconds, "340", 1, false, "240"},
      {kMilliseconds, "0", 1, false, "0"},  // a step down from 0 stays 0
      {kVolume, "-5", 1, false, "-6"},      // after a leading "-": the own step
      {kVolume, "-15", 2, false, "-25"},
      {kMinutes, "8", 1, true, "9"},
  };
  for (const Case& c : cases) {
    Make(c.range);
    Show(c.text);
    field->Editor()->setCursorPosition(c.caret);
    QSignalSpy changed(field, &TSpinField::Changed);
    field->SmartStep(c.up);
    EXPECT_EQ(field->text(), c.shown) << c.text.toStdString() << " caret " << c.caret;
    EXPECT_EQ(changed.count(), 0);
  }
}

// With the milliseconds field (maxLength 3) selected, pasting replaces the selection and
// surrounding spaces are trimmed. Non-numeric text and "1234", which is too long, are refused: the
// text stays "27" and Pasted is not emitted.
TEST_F(SpinFieldTest, PasteReplacesTheSelectionAndRunsTheAfterPasteReaction) {
  struct Case {
    QString clipboard;
    QString shown;
    bool pasted;
  };
  const Case cases[] = {{"9", "9", true},
                        {" 42 ", "42", true},
                        {"abc", "27", false},
                        {"1234", "27", false}};  // too long for the field
  for (const Case& c : cases) {
    Make(kMilliseconds);
    ShowFocused();
    field->SetValue(27);
    field->Editor()->selectAll();
    QGuiApplication::clipboard()->setText(c.clipboard);
    QSignalSpy pasted(field, &TSpinField::Pasted);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), c.shown) << c.clipboard.toStdString();
    EXPECT_EQ(pasted.count(), c.pasted ? 1 : 0) << c.clipboard.toStdString();
  }
}

TEST_F(SpinFieldTest, PasteFromTheContextMenuRunsTheAfterPasteReaction) {
  Make(kSeconds);
  ShowFocused();
  field->SetValue(12);
  field->Editor()->selectAll();
  QGuiApplication::clipboard()->setText("7");
  QSignalSpy pasted(field, &TSpinField::Pasted);
  bool triggered = false;
  // The timer finds the popup's "&Paste" action, triggers it, and then closes the menu. triggered
  // is read only after sendEvent returns.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      return;  // nothing to close: no menu came up
    }
    for (QAction* action : menu->actions()) {
      if (action->text().startsWith("&Paste")) {
        action->trigger();
        triggered = true;
      }
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), field->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(field, &event);
  EXPECT_TRUE(triggered);
  EXPECT_EQ(field->text(), "7");
  EXPECT_EQ(pasted.count(), 1);
}

// Under the German locale, a decimal field shows one decimal with a comma, so 1.24 becomes "1,2".
// Writing 5000 shows "3600,0" and -1 shows "0,0", so written decimals are held to 0..3600 here
// rather than kVolume's range. Reading does not clamp: "4000" reads 4000, and "" or "," read 0. Up
// adds 0.1.
TEST_F(SpinFieldTest, DecimalFieldUsesTheLocaleWithOneDecimal) {
  // Captures the current default locale; it is restored at the end so that later tests keep it.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Make(kVolume);
  field->SetDecimal();

  struct Write {
    double value;
    QString shown;
  };
  for (const Write& w : {Write{1.24, "1,2"}, Write{2.5, "2,5"}, Write{5000, "3600,0"},
                         Write{-1, "0,0"}, Write{1234.5, "1234,5"}}) {
    field->SetDecimalValue(w.value);
    EXPECT_EQ(field->text(), w.shown) << w.value;
  }

  struct Read {
    QString text;
    double value;
  };
  for (const Read& r : {Read{"2,5", 2.5}, Read{"", 0.0}, Read{",", 0.0}, Read{"4000", 4000.0}}) {
    Show(r.text);
    EXPECT_DOUBLE_EQ(field->DecimalValue(), r.value) << r.text.toStdString();
  }

  ShowFocused();
  field->Editor()->selectAll();
  QTest::keyClicks(field, "0,3x");
  EXPECT_EQ(field->text(), "0,3");
  QTest::keyClick(field, Qt::Key_Up);
  EXPECT_EQ(field->text(), "0,4");
  QLocale::setDefault(saved);
}

}  // namespace
