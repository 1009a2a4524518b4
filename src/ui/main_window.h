#pragma once

#include <QList>
#include <QMainWindow>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/schedule_session.h"
#include "model/project_classes.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QToolBar;
class TElidingLabel;
class TScheduleGridModel;

// The main window: the schedule grid, its commands, the clock and the tray icon. The commands
// are the schedule session's; the window builds each request and shows what comes back.
class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfmMain(QWidget* Parent = nullptr);
  ~TfmMain() override;

  // Shows the window as the settings ask: normally, minimised, or only as the tray icon.
  void ShowAtStart();

  // The settings folder, ending with a separator.
  const std::string& SettingsPath() const { return FSettingsPath; }
  // The session the window is a client of; it lives as long as the window.
  TScheduleSession& Session() const { return *fSession; }
  // Names of the output devices that opened, in device order.
  const std::vector<std::string>& AudioDevices() const { return FAudioDevices; }
  // List position of the event in the selected row; -1 when the list is empty.
  int32_t SelectedIndex() const;

  void RefreshGrid();
  void UpdateControls();
  // Event status changes arrive on the UI thread.
  void EventStatusChanged(int32_t UID, TCueStatus Status);
  // Hooks an event's status notification to EventStatusChanged (through the session).
  void HookEvent(TEvent& Event);
  // A due event could not sound: its row says why, and the user is told once per reason.
  void EventPlayFailed(int32_t UID, const std::string& Reason);
  // A firing told late or skipped marks its row and is told once, as a failure is.
  void FiringReported(const TPlayReport& Report);
  // One warning listing the events whose files are missing or cannot be played: in the
  // warning bar while the window is in sight, else in the notification area.
  void WarnOfUnplayableFiles();
  // A warning that waits for no click: the bar above the grid when the window is in sight,
  // else a balloon and the tray's tooltip ("2 events cannot sound"), the bar on return.
  void ShowWarning(const QString& Text, int Events);
  // "Clock synchronised" or "Clock not synchronised: ...", in the status bar and the tooltip.
  void ShowClockState(const QString& Text);
  // A message of its own field in the status bar: a refusal, a failure, a missed firing.
  void ShowMessage(const QString& Text);

  void actPauseScheduleExecute();
  void actRunScheduleExecute();
  void actStopAllExecute();
  void mnExitClick();
  // SIGTERM or SIGINT: closes as Exit does, but also when the settings file cannot be written;
  // the unsaved schedule is then kept elsewhere and ExitStatus() turns non-zero.
  void EndOnSignal();
  // What the program ends with once the window closed.
  int ExitStatus() const { return fExitStatus; }
  // Out of the tray or the minimised state, on top and active.
  void BringToFront();

  // Editing commands and the dialogs (main_window_commands.cpp).
  void actNewEventExecute();
  void actEditEventExecute();
  void actDeleteEventExecute();
  // A copy of the selected event opens in the editor; OK adds it.
  void actDuplicateEventExecute();
  // Plays the selected event now on the chosen output, as a test; again, it stops.
  void actPlayNowExecute();
  void actStopPlayNowExecute();
  // Rows count the header as row 0, so ARow is the list position + 1.
  void grScheduleDblClickCell(int ARow, int ACol);
  void mnEventDefaultsClick();
  void mnSettingsClick();
  void mnAboutClick();

 signals:
  // The window closed for good: the program ends.
  void Closed();

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  enum class TStartState { Shown, Minimised, Hidden };

  void CreateControls();
  void FormCreate();
  void FormShow();
  void FormClose(QCloseEvent* Event);
  void FormDestroy();
  void LoadSettings();
  void RestorePlacement();
  void ScheduleModifiedChanged(bool OldState, bool NewState);
  void AutoSaveFinished(const QString& Error);
  // A refused command says why in the status bar; a cancelled one says nothing.
  void ShowOutcome(const TSessionOutcome& Outcome);
  // An added or changed event: the grid refilled, its row selected.
  void ShowEventAt(int32_t Index);
  // The editor on Draft with Caption; false when cancelled.
  bool EditInEditor(TEvent& Draft, const char* Caption, bool Preview);
  // The row shows Reason, and the status bar "\"Name\" How: Reason" once per reason.
  void MarkRow(int32_t UID, const std::string& Reason, const char* How);
  void HideToTray();
  // The window's close button: into the notification area, else a question; false: stay.
  bool CloseButtonEnds();
  void UpdateTrayMenu();
  // The notification area's tooltip: the title, the next firing and the output in use.
  QString TrayToolTip() const;
  // Shows the output state in the status bar and the tooltip.
  void ShowOutputState(const TOutputState& State);
  void UpdateClock();
  // The status bar's next firing, checked with the clock each second so that firings, edits,
  // holidays and pausing all show within a second.
  void UpdateNextFiring();
  // Captions give way before the clock would go behind the toolbar's overflow.
  void FitToolbar();
  bool PlayingNow() const;

  QToolBar* ToolBar1 = nullptr;
  QAction* actNewEvent = nullptr;
  QAction* actDeleteEvent = nullptr;
  QAction* actEditEvent = nullptr;
  QAction* actPauseSchedule = nullptr;
  QAction* actRunSchedule = nullptr;
  QAction* actStopAll = nullptr;
  QAction* actDuplicateEvent = nullptr;
  QAction* actPlayNow = nullptr;
  QAction* actStopPlayNow = nullptr;
  QLabel* JvClock1 = nullptr;
  QLabel* laEditHint = nullptr;
  QLabel* laOutputState = nullptr;
  QLabel* laNextFiring = nullptr;
  TElidingLabel* laMessage = nullptr;
  TElidingLabel* laClockState = nullptr;
  QWidget* fWarningBar = nullptr;
  QLabel* laWarning = nullptr;
  QMenu* fTrayMenu = nullptr;
  QAction* trShow = nullptr;
  QAction* trPauseRun = nullptr;
  QAction* trStopAll = nullptr;
  QAction* trNext = nullptr;
  QAction* trExit = nullptr;
  QTimer* tmrClock = nullptr;
  QAction* mnSettings = nullptr;
  QAction* mnEventDefaults = nullptr;
  QAction* mnExit = nullptr;
  QAction* mnAbout = nullptr;
  QTableView* grSchedule = nullptr;
  TScheduleGridModel* fGridModel = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  TScheduleSession* fSession = nullptr;
  bool fEndingOnSignal = false;
  // Exit, a signal or the session's end: the close asks nothing.
  bool fEnding = false;
  bool fToldStillPlaying = false;
  // A warning given while the window was out of sight: the bar shows it on return.
  QString fHiddenWarning;
  int fWarnedEvents = 0;
  int fExitStatus = 0;

  std::string FSettingsPath;
  bool FAppLoaded = false;
  std::vector<std::string> FAudioDevices;
  TStartState fStartState = TStartState::Shown;
  // The toolbar's width with its captions; 0 until first measured.
  int fToolbarWidthWithCaptions = 0;
  std::vector<int32_t> fDefaultColumnWidths;
  // The last failure told per event.
  std::map<const TEvent*, std::string> fFailuresTold;
};

extern TfmMain* fmMain;

// Whether a notification area can hold the icon; tests answer in its place.
extern std::function<bool()> NotificationAreaAvailable;

// "Next: Morning bell, Mon 08:00:00": the schedule's next firing after Now, for the status
// bar and the notification area's tooltip.
QString NextFiringText(const TSchedule& Source, const QDateTime& Now);
