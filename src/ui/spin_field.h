#pragma once

// A spin field that keeps what the user types until the focus leaves it, reads lenient and
// clamps only on the writes listed below. Whole numbers or, in decimal mode, one decimal in
// the user's locale.

#include <QAbstractSpinBox>

#include <cstdint>
#include <optional>

class TSpinField : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit TSpinField(QWidget* Parent = nullptr);

  // Whole-number mode (the default): no Max means no upper limit.
  void SetRange(int32_t Min, std::optional<int32_t> Max);
  void SetStep(int32_t Step) { fStep = Step; }
  // At most this many characters typed; writes from code are not cut.
  void SetMaxLength(int Length) { fMaxLength = Length; }
  // Whole numbers written from code or by a step show at least this many digits, zero-padded.
  void SetDigits(int Digits) { fDigits = Digits; }
  int32_t Minimum() const { return fMin; }
  std::optional<int32_t> Maximum() const { return fMax; }

  // The number in the text: empty reads 0, anything else that is not a whole number reads
  // the minimum. Not clamped.
  int32_t Value() const;
  // Clamps, shows a plain integer and runs the change reaction, changed or not.
  void SetValue(int32_t Value);

  // Decimal mode: one decimal, 0.0 to 3600.0 unless given otherwise.
  void SetDecimal(double Min = 0.0, double Max = 3600.0, double Step = 0.1);
  bool IsDecimal() const { return fDecimal; }
  // Empty or unreadable reads 0. Not clamped.
  double DecimalValue() const;
  void SetDecimalValue(double Value);

  // One step by the caret: the own step with the caret at the start (or after a leading
  // "-"), else 10 to the power of the characters right of the caret. Clamped; runs no
  // change reaction.
  void SmartStep(bool Up);

  // Which of a group of fields this is (1 minutes, 2 seconds, 3 milliseconds).
  int Tag = 0;

  QLineEdit* Editor() const { return lineEdit(); }

  // Pastes numeric clipboard text over the selection; false when the clipboard holds none.
  bool Paste();

 signals:
  // Every change of the text, every write from code, every step that changed the value.
  void Changed();
  // After numeric text was pasted.
  void Pasted();

 protected:
  QValidator::State validate(QString& Input, int& Pos) const override;
  void fixup(QString& Input) const override;
  void stepBy(int Steps) override;
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

 private:
  int32_t ClampWhole(int64_t Value) const;
  double ClampDecimal(double Value) const;
  bool OutOfRange() const;
  bool IsNumeric(const QString& Text) const;
  // Shows Text without running the change reaction.
  void ShowText(const QString& Text);
  QString FormatDecimal(double Value) const;
  QString FormatWhole(int32_t Value) const;
  void TextChanged();

  bool fDecimal = false;
  int32_t fMin = 0;
  std::optional<int32_t> fMax;
  int32_t fStep = 1;
  double fDecMin = 0.0;
  double fDecMax = 3600.0;
  double fDecStep = 0.1;
  int fMaxLength = 0;  // 0 = no limit
  int fDigits = 0;
  bool fSilent = false;
  QString fShown;
};
