#pragma once

// The standard message box, and the report of errors that reach the application.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class QWidget;

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose,
};

// A set of buttons, one bit per TMsgDlgBtn.
using TMsgDlgButtons = uint16_t;
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn Button) {
  return static_cast<TMsgDlgButtons>(1u << Button);
}
constexpr TMsgDlgButtons operator|(TMsgDlgBtn A, TMsgDlgBtn B) {
  return static_cast<TMsgDlgButtons>(MsgDlgButton(A) | MsgDlgButton(B));
}
constexpr TMsgDlgButtons operator|(TMsgDlgButtons A, TMsgDlgBtn B) {
  return static_cast<TMsgDlgButtons>(A | MsgDlgButton(B));
}

enum TPosition : uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter,
};

using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrClose = 8;
inline constexpr TModalResult mrHelp = 9;
inline constexpr TModalResult mrAll = 12;
inline constexpr TModalResult mrNoToAll = 13;
inline constexpr TModalResult mrYesToAll = 14;

TModalResult ModalResultOf(TMsgDlgBtn Button);

// While it lives, the boxes shown on this thread name the given buttons by these verbs
// ("&Delete" / "&Keep It") in place of Yes and No; the answer is still the button's result.
class TButtonVerbs {
 public:
  struct TVerb {
    TMsgDlgBtn Button;
    const char* Caption;
  };
  TButtonVerbs(std::initializer_list<TVerb> Verbs);
  ~TButtonVerbs();
  TButtonVerbs(const TButtonVerbs&) = delete;
  TButtonVerbs& operator=(const TButtonVerbs&) = delete;

  // The verb in force for Button; nullptr: the standard word.
  static const char* Of(TMsgDlgBtn Button);

 private:
  std::vector<TVerb> fVerbs;
  const TButtonVerbs* fOuter;
};

// Modal over Parent's window; centred on it for poOwnerFormCenter and poMainFormCenter while
// it is visible, else on the screen. Where no one could see the box (the offscreen platform)
// the text goes to stderr and the default button is the answer, at once.
TModalResult ShowMessageDialog(QWidget* Parent, const std::string& Text, TMsgDlgType Kind,
                               TPosition Position, TMsgDlgButtons Buttons,
                               TMsgDlgBtn DefaultButton);

// An error box over Parent (none: the screen's centre); safe to call from any thread.
void ReportError(const std::string& Text, QWidget* Parent = nullptr);
// Routes the audio routines' device errors into error boxes over Parent.
void InstallAudioErrorReporter(QWidget* Parent);
