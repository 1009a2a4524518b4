/*
 * Shows modal message boxes from a kind, a bit set of buttons and a default button: bit i of the
 * set adds kButtons[i] as a Qt button, and the clicked button is mapped back to its modal result.
 * TButtonVerbs objects form a per-thread stack, and the innermost one's captions replace the
 * standard ones in every box shown on that thread while it lives. Under the offscreen platform no
 * box appears: the text goes to stderr and the default button's result is returned. ReportError
 * moves reports from other threads onto the application's thread, and InstallAudioErrorReporter
 * sends audio errors through it.
 */
#include "ui/message_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <array>
#include <cstdio>

#include "audio/audio.h"
#include "support/product_info.h"
#include "ui/display_text.h"

namespace {

struct TButtonInfo {
  QMessageBox::StandardButton Standard;
  TModalResult Result;
};

// Indexed by TMsgDlgBtn.
constexpr std::array<TButtonInfo, 12> kButtons{{
    {QMessageBox::Yes, mrYes},
    {QMessageBox::No, mrNo},
    {QMessageBox::Ok, mrOk},
    {QMessageBox::Cancel, mrCancel},
    {QMessageBox::Abort, mrAbort},
    {QMessageBox::Retry, mrRetry},
    {QMessageBox::Ignore, mrIgnore},
    {QMessageBox::NoButton, mrAll},
    {QMessageBox::NoToAll, mrNoToAll},
    {QMessageBox::YesToAll, mrYesToAll},
    {QMessageBox::Help, mrHelp},
    {QMessageBox::Close, mrClose},
}};

// mtCustom and any value not listed fall back to the product name as the title.
const char* KindTitle(TMsgDlgType Kind) {
  switch (Kind) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    case mtCustom:
      break;
  }
  return product_info::ProductName;
}

QMessageBox::Icon KindIcon(TMsgDlgType Kind) {
  switch (Kind) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtInformation:
      return QMessageBox::Information;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

// The innermost live TButtonVerbs on this thread; null when none is in scope.
thread_local const TButtonVerbs* tVerbs = nullptr;

// With the offscreen platform there is no display, so a modal box could never be answered.
bool NobodyCanSee() {
  return QGuiApplication::platformName() == QLatin1String("offscreen");
}

}  // namespace

TModalResult ModalResultOf(TMsgDlgBtn Button) {
  // at() throws std::out_of_range for a button index of 12 or more.
  return kButtons.at(Button).Result;
}

// The new object keeps the previous innermost set in fOuter and becomes innermost, so nested
// scopes restore the outer set as they end.
TButtonVerbs::TButtonVerbs(std::initializer_list<TVerb> Verbs) : fVerbs(Verbs), fOuter(tVerbs) {
  tVerbs = this;
}

TButtonVerbs::~TButtonVerbs() {
  tVerbs = fOuter;
}

// Only the innermost set is searched: a button it does not name gets nullptr and keeps Qt's
// caption, even if an outer set names it.
const char* TButtonVerbs::Of(TMsgDlgBtn Button) {
  if (tVerbs == nullptr) {
    return nullptr;
  }
  for (const TVerb& verb : tVerbs->fVerbs) {
    if (verb.Button == Button) {
      return verb.Caption;
    }
  }
  return nullptr;
}

TModalResult ShowMessageDialog(QWidget* Parent, const std::string& Text, TMsgDlgType Kind,
                               TPosition Position, TMsgDlgButtons Buttons,
                               TMsgDlgBtn DefaultButton) {
  if (NobodyCanSee()) {
    std::fprintf(stderr, "%s: %s: %s\n", product_info::ProductName, KindTitle(Kind), Text.c_str());
    std::fflush(stderr);
    return ModalResultOf(DefaultButton);
  }

  // Only the owner- or main-form-centred positions attach the box to a parent, and only to a
  // visible one, taking its top-level window.
  const bool overOwner = Position == poOwnerFormCenter || Position == poMainFormCenter;
  QWidget* parent = overOwner && Parent && Parent->isVisible() ? Parent->window() : nullptr;
  // A message may quote a stored name or path of any length; it holds a few.
  QMessageBox box(KindIcon(Kind), QString::fromUtf8(KindTitle(Kind)),
                  CutForDisplay(QString::fromUtf8(Text), 4 * kMaxShownChars), QMessageBox::NoButton,
                  parent);
  // added[i] holds the button made for bit i and stays null for unselected bits, so the default
  // button and the clicked button can be looked up by index.
  std::array<QAbstractButton*, kButtons.size()> added{};
  for (size_t i = 0; i < kButtons.size(); ++i) {
    // For example, a set with bits 0 and 1 adds Yes and No, the first two rows of kButtons.
    if ((Buttons & (1u << i)) == 0) {
      continue;
    }
    // Qt has no standard "All" button.
    added[i] = kButtons[i].Standard == QMessageBox::NoButton
                   ? box.addButton(QObject::tr("&All"), QMessageBox::YesRole)
                   : box.addButton(kButtons[i].Standard);
    if (const char* verb = TButtonVerbs::Of(static_cast<TMsgDlgBtn>(i))) {
      added[i]->setText(QString::fromUtf8(verb));
    }
  }
  // A default button that was not requested leaves the choice to Qt.
  if (added.at(DefaultButton) != nullptr) {
    box.setDefaultButton(static_cast<QPushButton*>(added.at(DefaultButton)));
  }
  // A box without a parent is centred on the primary screen's free area unless a designed or
  // default position was asked for. adjustSize comes first so that rect() has the final size.
  if (parent == nullptr && Position != poDesigned && Position != poDefault &&
      Position != poDefaultPosOnly) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      box.adjustSize();
      box.move(screen->availableGeometry().center() - box.rect().center());
    }
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // The clicked button is found by identity among the added ones.
  for (size_t i = 0; i < kButtons.size(); ++i) {
    if (added[i] != nullptr && added[i] == clicked) {
      return kButtons[i].Result;
    }
  }
  // Closed by Escape or the window's close button.
  return (Buttons & MsgDlgButton(mbCancel)) ? mrCancel : mrNone;
}

void ReportError(const std::string& Text, QWidget* Parent) {
  QCoreApplication* app = QCoreApplication::instance();
  // Off the application's thread, the report is queued onto it. QPointer turns a parent destroyed
  // in the meantime into null, and the box then shows without a parent.
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(
        app, [Text, Owner = QPointer<QWidget>(Parent)] { ReportError(Text, Owner.data()); },
        Qt::QueuedConnection);
    return;
  }
  // Without an application instance the dialog is shown directly on the calling thread.
  ShowMessageDialog(Parent, Text, mtError, poOwnerFormCenter, MsgDlgButton(mbOK), mbOK);
}

void InstallAudioErrorReporter(QWidget* Parent) {
  // The parent may go before the audio routines report their last error.
  SetAudioErrorReporter([Owner = QPointer<QWidget>(Parent)](const std::string& Message) {
    ReportError(Message, Owner.data());
  });
}
