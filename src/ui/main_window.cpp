#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <exception>

#include "app/command_line.h"
#include "app/ending.h"
#include "audio/audio.h"
#include "audio/output_choice.h"
#include "audio/output_state.h"
#include "model/clock.h"
#include "model/next_firings.h"
#include "model/play_report.h"
#include "model/settings_file.h"
#include "model/settings_location.h"
#include "support/product_info.h"
#include "support/time_display.h"
#include "ui/application.h"
#include "ui/display_text.h"
#include "ui/editing_commands.h"
#include "ui/eliding_label.h"
#include "ui/history_window.h"
#include "ui/holidays_dialog.h"
#include "ui/message_dialog.h"
#include "ui/output_status.h"
#include "ui/pictures.h"
#include "ui/schedule_grid.h"
#include "ui/settings_dialog.h"
#include "ui/timetable_menu.h"
#include "ui/window_placement.h"

TfmMain* fmMain = nullptr;
std::function<bool()> NotificationAreaAvailable = &QSystemTrayIcon::isSystemTrayAvailable;

namespace {

constexpr int kRowHeight = 22;
// A first run's height: a dozen rows of the grid.
constexpr int kDefaultHeight = 420;
// Characters of an event's name in the status bar's next firing.
constexpr qsizetype kNameInStatusBar = 80;
constexpr const char* kPauseToEdit = TScheduleSession::kPauseToEdit;
constexpr const char* kStillPlaying =
    "Sonarelle keeps playing the schedule; Exit is in the File menu";
constexpr const char* kCloseStops = "Closing Sonarelle stops the schedule. Exit?";

QString ProductName() {
  return QString::fromUtf8(product_info::ProductName);
}

// A stored size of 2147483647 would make a backing store of many gigabytes.
TPlacement FitOnAvailableScreens(const TPlacement& Placement) {
  std::vector<TPlacement> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    if (area.width() > 0 && area.height() > 0) {
      screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
  }
  return FitOnScreens(Placement, screens);
}

}  // namespace

TfmMain::TfmMain(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName(QStringLiteral("fmMain"));
  setWindowTitle(ProductName());
  setWindowIcon(ProgramIcon());
  setMinimumSize(700, 300);
  setFont(ProgramFont());
  CreateControls();
  FormCreate();
}

TfmMain::~TfmMain() {
  FormDestroy();
}

void TfmMain::CreateControls() {
  // The menu's words (an underlined key, "…" where a dialog opens) and the toolbar's caption.
  auto makeAction = [this](const char* Name, const char* Caption, int Picture,
                           const char* Button = nullptr) {
    auto* action = new QAction(ImageList(Picture), QString::fromUtf8(Caption), this);
    action->setObjectName(QLatin1String(Name));
    if (Button != nullptr) {
      action->setIconText(QString::fromUtf8(Button));
    }
    return action;
  };
  actNewEvent = makeAction("actNewEvent", "&New Event\u2026", 3, "New Event");
  actDeleteEvent = makeAction("actDeleteEvent", "&Delete Event\u2026", 4, "Delete Event");
  actEditEvent = makeAction("actEditEvent", "&Edit Event\u2026", 5, "Edit Event");
  actPauseSchedule = makeAction("actPauseSchedule", "Pause Schedule", 6);
  actRunSchedule = makeAction("actRunSchedule", "Run Schedule", 7);
  actStopAll = makeAction("actStopAll", "Stop All", 9);
  actDuplicateEvent =
      makeAction("actDuplicateEvent", "D&uplicate Event\u2026", 3, "Duplicate Event");
  actPlayNow = makeAction("actPlayNow", "&Play Now", 7);
  actStopPlayNow = makeAction("actStopPlayNow", "S&top Playing", 9);
  actNewEvent->setShortcuts({QKeySequence(Qt::Key_Insert), QKeySequence(Qt::CTRL | Qt::Key_N)});
  actEditEvent->setShortcuts(
      {QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_F2)});
  actDeleteEvent->setShortcut(QKeySequence(Qt::Key_Delete));
  actDuplicateEvent->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  actPlayNow->setShortcut(QKeySequence(Qt::Key_Space));
  actStopPlayNow->setShortcut(QKeySequence(Qt::Key_Escape));

  ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->addAction(actNewEvent);
  ToolBar1->addAction(actDeleteEvent);
  ToolBar1->addAction(actEditEvent);
  ToolBar1->addSeparator();
  ToolBar1->addAction(actPauseSchedule);
  ToolBar1->addAction(actRunSchedule);
  ToolBar1->addAction(actStopAll);
  // The clock keeps to the right end.
  auto* spacer = new QWidget(ToolBar1);
  spacer->setObjectName(QStringLiteral("ToolBarSpacer"));
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ToolBar1->addWidget(spacer);

  JvClock1 = new QLabel(ToolBar1);
  JvClock1->setObjectName(QStringLiteral("JvClock1"));
  JvClock1->setFixedSize(124, 22);
  QFont clockFont(QStringLiteral("Arial"));
  clockFont.setPixelSize(16);
  JvClock1->setFont(clockFont);
  JvClock1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  JvClock1->setLineWidth(2);
  JvClock1->setAlignment(Qt::AlignCenter);
  ToolBar1->addWidget(JvClock1);
  tmrClock = new QTimer(this);
  tmrClock->setObjectName(QStringLiteral("tmrClock"));
  tmrClock->setSingleShot(true);
  tmrClock->setTimerType(Qt::PreciseTimer);
  connect(tmrClock, &QTimer::timeout, this, &TfmMain::UpdateClock);
  UpdateClock();

  auto makeItem = [this](const char* Name, const char* Caption, int Picture) {
    auto* item = new QAction(ImageList(Picture), QString::fromUtf8(Caption), this);
    item->setObjectName(QLatin1String(Name));
    return item;
  };
  mnSettings = makeItem("mnSettings", "&Settings\u2026", 1);
  mnEventDefaults = makeItem("mnEventDefaults", "Event &Defaults\u2026", 5);
  mnExit = makeItem("mnExit", "E&xit", 0);
  mnExit->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::ALT | Qt::Key_F4)});
  mnAbout = makeItem("mnAbout", "&About\u2026", 2);
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("mnFile"));
  file->addAction(mnSettings);
  file->addAction(mnEventDefaults);
  AddHolidaysMenuItem(file, this);
  AddTimetableMenuItems(file, this);
  file->addAction(mnExit);
  QMenu* event = menuBar()->addMenu(QStringLiteral("&Event"));
  event->setObjectName(QStringLiteral("mnEvent"));
  event->addAction(actNewEvent);
  event->addAction(actEditEvent);
  event->addAction(actDeleteEvent);
  event->addAction(actDuplicateEvent);
  event->addSeparator();
  event->addAction(actPlayNow);
  event->addAction(actStopPlayNow);
  AddHistoryMenu(menuBar(), this, [this] {
    return fSession != nullptr ? RecentDueFirings(fSession->Document(), WallClockNow())
                               : std::vector<TDueFiring>();
  });
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("mnHelp"));
  help->addAction(mnAbout);

  fGridModel = new TScheduleGridModel(this);
  fGridModel->setObjectName(QStringLiteral("grScheduleModel"));
  fGridModel->SetMarkerPicture(ImageList(7));
  grSchedule = new QTableView(this);
  grSchedule->setObjectName(QStringLiteral("grSchedule"));
  grSchedule->setModel(fGridModel);
  grSchedule->setItemDelegateForColumn(TScheduleGridModel::colAct, new TMarkerDelegate(grSchedule));
  grSchedule->setSelectionBehavior(QAbstractItemView::SelectRows);
  grSchedule->setSelectionMode(QAbstractItemView::SingleSelection);
  grSchedule->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grSchedule->setShowGrid(true);
  grSchedule->setWordWrap(false);
  grSchedule->setIconSize(QSize(16, 16));
  grSchedule->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  grSchedule->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  grSchedule->verticalHeader()->hide();
  grSchedule->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grSchedule->verticalHeader()->setDefaultSectionSize(kRowHeight);
  QHeaderView* header = grSchedule->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionsMovable(false);
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  QFont headerFont = header->font();
  headerFont.setBold(true);
  header->setFont(headerFont);
  for (int column = 0; column < TScheduleGridModel::ColumnCount; ++column) {
    grSchedule->setColumnWidth(column, TScheduleGridModel::ColumnWidth(column));
  }
  // A long time format in a font larger than the grid was drawn for would be cut short.
  const QLocale locale;
  const QString format = LongTimeFormatWithoutZone(locale);
  int timeWidth = 0;
  for (const QTime sample : {QTime(10, 58, 58), QTime(22, 58, 58)}) {
    timeWidth = std::max(
        timeWidth, grSchedule->fontMetrics().horizontalAdvance(locale.toString(sample, format)));
  }
  grSchedule->setColumnWidth(
      TScheduleGridModel::colTime,
      std::max(TScheduleGridModel::ColumnWidth(TScheduleGridModel::colTime), timeWidth + 12));
  header->setStretchLastSection(true);
  for (int column = 0; column < TScheduleGridModel::colFile; ++column) {
    fDefaultColumnWidths.push_back(grSchedule->columnWidth(column));
  }
  for (int column = TScheduleGridModel::colMon; column <= TScheduleGridModel::colSun; ++column) {
    grSchedule->setItemDelegateForColumn(column, new TDayDelegate(grSchedule));
  }
  fGridModel->SetFailurePicture(style()->standardIcon(QStyle::SP_MessageBoxWarning));
  // A warning stands above the grid until closed, and waits for no answer.
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("MainArea"));
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  centralLayout->setSpacing(0);
  fWarningBar = new QFrame(central);
  fWarningBar->setObjectName(QStringLiteral("WarningBar"));
  static_cast<QFrame*>(fWarningBar)->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
  fWarningBar->setAutoFillBackground(true);
  QPalette barColours = fWarningBar->palette();
  barColours.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xce));
  barColours.setColor(QPalette::WindowText, QColor(0x3b, 0x2f, 0x00));
  fWarningBar->setPalette(barColours);
  auto* barLayout = new QHBoxLayout(fWarningBar);
  barLayout->setContentsMargins(8, 6, 8, 6);
  auto* barIcon = new QLabel(fWarningBar);
  barIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
  barIcon->setAlignment(Qt::AlignTop);
  barLayout->addWidget(barIcon);
  laWarning = new QLabel(fWarningBar);
  laWarning->setObjectName(QStringLiteral("laWarning"));
  laWarning->setTextFormat(Qt::PlainText);
  laWarning->setWordWrap(true);
  laWarning->setTextInteractionFlags(Qt::TextSelectableByMouse);
  barLayout->addWidget(laWarning, 1);
  auto* barClose = new QPushButton(QStringLiteral("&Close"), fWarningBar);
  barClose->setObjectName(QStringLiteral("btWarningClose"));
  barLayout->addWidget(barClose, 0, Qt::AlignTop);
  connect(barClose, &QPushButton::clicked, fWarningBar, &QWidget::hide);
  fWarningBar->hide();
  centralLayout->addWidget(fWarningBar);
  centralLayout->addWidget(grSchedule, 1);
  setCentralWidget(central);

  // Each message its own field: none runs into another or hides the next firing, and a field
  // that is short shows the whole text in its tooltip.
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  laNextFiring = new QLabel(statusBar());
  laNextFiring->setObjectName(QStringLiteral("laNextFiring"));
  statusBar()->addWidget(laNextFiring);
  laMessage = new TElidingLabel(statusBar());
  laMessage->setObjectName(QStringLiteral("laMessage"));
  laMessage->setContentsMargins(12, 0, 0, 0);
  statusBar()->addWidget(laMessage, 1);
  auto* editHint = new TElidingLabel(statusBar());
  editHint->SetFullText(QString::fromUtf8(kPauseToEdit));
  laEditHint = editHint;
  laEditHint->setObjectName(QStringLiteral("laEditHint"));
  statusBar()->addPermanentWidget(laEditHint);
  auto* outputState = new TElidingLabel(statusBar());
  laOutputState = outputState;
  laOutputState->setObjectName(QStringLiteral("laOutputState"));
  // Apart from the edit hint beside it.
  laOutputState->setContentsMargins(12, 0, 0, 0);
  statusBar()->addPermanentWidget(laOutputState);
  laClockState = new TElidingLabel(statusBar());
  laClockState->setObjectName(QStringLiteral("laClockState"));
  laClockState->setContentsMargins(12, 0, 0, 0);
  statusBar()->addPermanentWidget(laClockState);

  TrayIcon = new QSystemTrayIcon(ProgramIcon(), this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  fTrayMenu = new QMenu(this);
  fTrayMenu->setObjectName(QStringLiteral("TrayMenu"));
  trShow = fTrayMenu->addAction(QStringLiteral("&Show"));
  trShow->setObjectName(QStringLiteral("trShow"));
  trPauseRun = fTrayMenu->addAction(QStringLiteral("Pause Schedule"));
  trPauseRun->setObjectName(QStringLiteral("trPauseRun"));
  trStopAll = fTrayMenu->addAction(ImageList(9), QStringLiteral("Stop All"));
  trStopAll->setObjectName(QStringLiteral("trStopAll"));
  fTrayMenu->addSeparator();
  trNext = fTrayMenu->addAction(QString());
  trNext->setObjectName(QStringLiteral("trNext"));
  trNext->setEnabled(false);
  fTrayMenu->addSeparator();
  trExit = fTrayMenu->addAction(ImageList(0), QStringLiteral("E&xit"));
  trExit->setObjectName(QStringLiteral("trExit"));
  TrayIcon->setContextMenu(fTrayMenu);
  connect(fTrayMenu, &QMenu::aboutToShow, this, &TfmMain::UpdateTrayMenu);
  connect(trShow, &QAction::triggered, this, &TfmMain::BringToFront);
  connect(trPauseRun, &QAction::triggered, this, [this] {
    RunReported(
        [this] {
          if (Schedule->Paused()) {
            actRunScheduleExecute();
          } else {
            actPauseScheduleExecute();
          }
        },
        this);
  });
  connect(trStopAll, &QAction::triggered, this,
          [this] { RunReported([this] { actStopAllExecute(); }, this); });
  connect(trExit, &QAction::triggered, this,
          [this] { RunReported([this] { mnExitClick(); }, this); });
  // The desktop session ends: nobody is there to answer a question.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { fEnding = true; });
  connect(TrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason Reason) {
            // A D-Bus notification area reports any click as an activation (Trigger), never
            // as a double-click; without it the window could not come back there.
            if (Reason == QSystemTrayIcon::DoubleClick || Reason == QSystemTrayIcon::Trigger) {
              BringToFront();
            }
          });

  // The session hooks the schedule's events and owns its auto-save from here on.
  fSession = new TScheduleSession(*Schedule, TScheduleSession::TSaving::Auto, this);
  fSession->setObjectName(QStringLiteral("ScheduleSession"));
  connect(fSession, &TScheduleSession::Saved, this, &TfmMain::AutoSaveFinished);
  connect(fSession, &TScheduleSession::ModifiedChanged, this, &TfmMain::ScheduleModifiedChanged);
  connect(fSession, &TScheduleSession::EventStatusChanged, this, &TfmMain::EventStatusChanged);
  connect(
      fSession, &TScheduleSession::EventPlayFailed, this,
      [this](int32_t UID, const QString& Reason) { EventPlayFailed(UID, Reason.toStdString()); });
  // A whole timetable going in is drawn once, at its end, not once per event.
  connect(fSession, &TScheduleSession::EventAdded, this, [this](int32_t Index) {
    if (!fSession->ReplacingTimetable()) {
      ShowEventAt(Index);
    }
  });
  connect(fSession, &TScheduleSession::EventChanged, this, &TfmMain::ShowEventAt);
  connect(fSession, &TScheduleSession::EventRemoved, this, [this] {
    if (!fSession->ReplacingTimetable()) {
      RefreshGrid();
    }
  });
  connect(fSession, &TScheduleSession::EventsReplaced, this, [this] { RefreshGrid(); });
  connect(fSession, &TScheduleSession::PlayNowChanged, this, &TfmMain::UpdateControls);
  connect(fSession, &TScheduleSession::FiringReported, this, &TfmMain::FiringReported);
  connect(fSession, &TScheduleSession::PlayNowFailed, this, [this](const QString& Reason) {
    ShowMessage(QStringLiteral("Play Now: ") + Reason);
    UpdateControls();
  });
  connect(fSession, &TScheduleSession::OutputStateChanged, this, &TfmMain::ShowOutputState);

  // Every command reports an exception that leaves it, also where no application object
  // catches it (the tests).
  auto wire = [this](QAction* Action, void (TfmMain::*Handler)()) {
    connect(Action, &QAction::triggered, this,
            [this, Handler] { RunReported([this, Handler] { (this->*Handler)(); }, this); });
  };
  wire(actNewEvent, &TfmMain::actNewEventExecute);
  wire(actDeleteEvent, &TfmMain::actDeleteEventExecute);
  wire(actEditEvent, &TfmMain::actEditEventExecute);
  wire(actPauseSchedule, &TfmMain::actPauseScheduleExecute);
  wire(actRunSchedule, &TfmMain::actRunScheduleExecute);
  wire(actStopAll, &TfmMain::actStopAllExecute);
  wire(actDuplicateEvent, &TfmMain::actDuplicateEventExecute);
  wire(actPlayNow, &TfmMain::actPlayNowExecute);
  wire(actStopPlayNow, &TfmMain::actStopPlayNowExecute);
  wire(mnSettings, &TfmMain::mnSettingsClick);
  wire(mnEventDefaults, &TfmMain::mnEventDefaultsClick);
  wire(mnExit, &TfmMain::mnExitClick);
  wire(mnAbout, &TfmMain::mnAboutClick);
  connect(grSchedule, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& Index) {
    RunReported([this, Index] { grScheduleDblClickCell(Index.row() + 1, Index.column()); }, this);
  });
}

void TfmMain::FormCreate() {
  SetLogarithmicVolumeCurve();
  InstallAudioErrorReporter(this);
  // Done here whatever the window's state, so events due while the window is still hidden
  // sound, and the list is ready before any dialog opens.
  FAudioDevices.clear();
  InitAudioDevices(FAudioDevices);

  const QString file = SettingsFileOf(CommandLineOptions);
  FSettingsPath = QFileInfo(file).absolutePath().toStdString() + '/';
  Schedule->FileName = file.toStdString();
  LoadSettings();
  fSession->UseStoredOutput();
  RestorePlacement();
  UpdateNextFiring();
}

void TfmMain::LoadSettings() {
  if (const TSessionOutcome loaded = fSession->Load(); !loaded) {
    ReportError(loaded.Reason, this);
    return;
  }
  if (Schedule->StartMinimised || CommandLineOptions.StartMinimised) {
    // Hidden without an icon, the window could never be brought back.
    if (Schedule->MinimiseToTray && NotificationAreaAvailable()) {
      TrayIcon->setToolTip(TrayToolTip());
      TrayIcon->show();
      fStartState = TStartState::Hidden;
    } else {
      fStartState = TStartState::Minimised;
    }
  }
}

void TfmMain::ShowAtStart() {
  switch (fStartState) {
    case TStartState::Shown:
      show();
      break;
    case TStartState::Minimised:
      showMinimized();
      break;
    case TStartState::Hidden:
      break;
  }
}

void TfmMain::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  RunReported([this] { FormShow(); }, this);
}

void TfmMain::FormShow() {
  if (FAppLoaded) {
    return;
  }
  FAppLoaded = true;
  if (fmSettings != nullptr) {
    fmSettings->SetAudioOutputs(FAudioDevices);
    // The list changes while the program runs: read afresh each time Settings opens, the
    // schedule's output found again in it.
    fmSettings->SetOutputLister([this] {
      RefreshAudioDevices(FAudioDevices);
      fSession->UseStoredOutput();
      return FAudioDevices;
    });
  }
  RefreshGrid();
  // Once the window is up, so the warning has it to stand over.
  QTimer::singleShot(0, this, [this] { RunReported([this] { WarnOfUnplayableFiles(); }, this); });
}

void TfmMain::RestorePlacement() {
  // Placed before the window is first shown: a move while the window manager is still adding
  // the frame would put the client area where the frame belongs, the window creeping by the
  // title bar's height at every start. Top and Left are the frame's, the size the client's.
  const TFormPos& pos = *Schedule->MainFormPos;
  const std::vector<int32_t>& widths = Schedule->ColumnWidths;
  for (size_t column = 0; column < widths.size() && column < fDefaultColumnWidths.size();
       ++column) {
    grSchedule->setColumnWidth(static_cast<int>(column), widths[column]);
  }
  // With no size stored (a first run) the window opens wide enough for the toolbar's captions
  // and clock and every column of the grid, measured in the font it has.
  TPlacement wanted{pos.Left, pos.Top, pos.Width, pos.Height};
  if (pos.Width <= 0 || pos.Height <= 0) {
    int columns =
        2 * grSchedule->frameWidth() + grSchedule->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < TScheduleGridModel::ColumnCount; ++column) {
      columns += grSchedule->columnWidth(column);
    }
    const QMargins margins = contentsMargins();
    const int toolbar = ToolBar1->sizeHint().width();
    wanted.Width = std::max({minimumWidth(), columns, toolbar}) + margins.left() + margins.right();
    wanted.Height = std::max(minimumHeight(), kDefaultHeight);
  }
  // No larger than a screen and on one: a stored size of 2147483647 would make a backing
  // store of many gigabytes, and a placement off every screen could not be reached.
  const TPlacement place = FitOnAvailableScreens(wanted);
  resize(place.Width, place.Height);
  move(place.Left, place.Top);
}

void TfmMain::closeEvent(QCloseEvent* Event) {
  // Only the window's own close button comes from the window system; Exit, Ctrl+Q, a signal
  // and the session's end close from inside and end the program at once.
  if (Event->spontaneous() && !fEnding && !CloseButtonEnds()) {
    Event->ignore();
    return;
  }
  FormClose(Event);
}

bool TfmMain::CloseButtonEnds() {
  // The program's work is to keep ringing: the close button never stops it unasked.
  if (Schedule->MinimiseToTray && NotificationAreaAvailable()) {
    HideToTray();
    if (!fToldStillPlaying) {
      fToldStillPlaying = true;
      if (QSystemTrayIcon::supportsMessages()) {
        TrayIcon->showMessage(ProductName(), QString::fromUtf8(kStillPlaying),
                              QSystemTrayIcon::Information);
      }
    }
    return false;
  }
  const TButtonVerbs verbs{{mbYes, "E&xit"}, {mbCancel, "Cancel"}};
  return AskUser(this, kCloseStops, mtConfirmation, poOwnerFormCenter, mbYes | mbCancel,
                 mbCancel) == mrYes;
}

void TfmMain::FormClose(QCloseEvent* Event) {
  // The frame's position, and the size that resize() takes, so a window reopens where and
  // as large as it was. A window never shown (ended from the tray at start) was never placed:
  // the stored bounds stay. Either way no more than a screen is stored.
  TFormPos& pos = *Schedule->MainFormPos;
  const TPlacement place =
      FitOnAvailableScreens(FAppLoaded ? TPlacement{x(), y(), width(), height()}
                                       : TPlacement{pos.Left, pos.Top, pos.Width, pos.Height});
  pos.Top = place.Top;
  pos.Left = place.Left;
  pos.Height = place.Height;
  pos.Width = place.Width;
  if (FAppLoaded) {
    // Kept only when the user changed them, so a file without them stays as it was.
    std::vector<int32_t> widths;
    for (size_t column = 0; column < fDefaultColumnWidths.size(); ++column) {
      widths.push_back(grSchedule->columnWidth(static_cast<int>(column)));
    }
    Schedule->ColumnWidths = widths == fDefaultColumnWidths ? std::vector<int32_t>() : widths;
  }
  try {
    fSession->SaveNow();
  } catch (...) {
    if (!fEndingOnSignal) {
      Event->ignore();
      ReportException(std::current_exception(), this);
      return;
    }
    // No box: a signal ends the program now, with nobody there to answer it.
    fExitStatus =
        KeepUnsavedSchedule(*Schedule, ExceptionText(std::current_exception()), WriteEndingFailure);
  }
  Event->accept();
  TrayIcon->hide();
  emit Closed();
}

void TfmMain::FormDestroy() {
  // The schedule outlives the window: the session's end unhooks it, before any control goes.
  delete fSession;
  fSession = nullptr;
  FAudioDevices.clear();
  if (fmMain == this) {
    fmMain = nullptr;
  }
}

int32_t TfmMain::SelectedIndex() const {
  if (Schedule->Events->Count() == 0) {
    return -1;
  }
  const int row = grSchedule->currentIndex().row();
  return row >= 0 && row < Schedule->Events->Count() ? row : 0;
}

void TfmMain::RefreshGrid() {
  // Events may have come behind the session's back (a load, a test).
  fSession->Resync();
  const int selected = grSchedule->currentIndex().row();
  fGridModel->Fill(*Schedule->Events);
  grSchedule->clearSpans();
  if (Schedule->Events->Count() == 0) {
    grSchedule->setSpan(0, TScheduleGridModel::colTime, 1,
                        TScheduleGridModel::ColumnCount - TScheduleGridModel::colTime);
  }
  const int rows = fGridModel->rowCount();
  // The empty row of an empty list is not a current cell either: nothing shows highlighted.
  grSchedule->setCurrentIndex(Schedule->Events->Count() == 0
                                  ? QModelIndex()
                                  : fGridModel->index(std::clamp(selected, 0, rows - 1), 1));
  // A deleted event's address may come back for a new one, which is to be told afresh.
  std::erase_if(fFailuresTold, [](const auto& Told) {
    for (int32_t i = 0; i < Schedule->Events->Count(); ++i) {
      if (Schedule->Events->GetItem(i) == Told.first) {
        return false;
      }
    }
    return true;
  });
  UpdateControls();
}

void TfmMain::UpdateControls() {
  const bool paused = Schedule->Paused();
  const bool any = Schedule->Events->Count() > 0;
  actNewEvent->setEnabled(paused);
  actDeleteEvent->setEnabled(any && paused);
  actEditEvent->setEnabled(any && paused);
  actDuplicateEvent->setEnabled(any && paused);
  actPauseSchedule->setEnabled(!paused);
  actRunSchedule->setEnabled(any && paused);
  actStopAll->setEnabled(!Schedule->Events->AllStopped() || PlayingNow());
  actPlayNow->setEnabled(any || PlayingNow());
  actStopPlayNow->setEnabled(PlayingNow());
  // A disabled command says why, in its tooltip and in the status bar.
  const QString why = QString::fromUtf8(kPauseToEdit);
  for (QAction* action : {actNewEvent, actEditEvent, actDeleteEvent, actDuplicateEvent}) {
    QString tip = action->iconText();
    if (!action->shortcut().isEmpty()) {
      tip += QStringLiteral(" (%1)").arg(action->shortcut().toString(QKeySequence::NativeText));
    }
    action->setToolTip(paused ? tip : tip + QStringLiteral(": ") + why);
  }
  laEditHint->setVisible(!paused);
  QString title = ProductName();
  if (paused) {
    title += QStringLiteral(" ( Paused )");
  }
  if (Schedule->Modified()) {
    title += QStringLiteral(" *");
  }
  setWindowTitle(title);
  UpdateTrayMenu();
}

void TfmMain::EventStatusChanged(int32_t UID, TCueStatus Status) {
  if (UID >= 0) {
    if (Status == csStopped) {
      fGridModel->SetMarker(UID, false);
    } else if (Status == csPlaying) {
      fGridModel->SetMarker(UID, true);
      fGridModel->SetFailure(UID, QString());
      if (UID < Schedule->Events->Count()) {
        fFailuresTold.erase(Schedule->Events->GetItem(UID));
      }
    }
  }
  UpdateControls();
}

void TfmMain::HookEvent(TEvent& Event) {
  fSession->Hook(Event);
}

void TfmMain::EventPlayFailed(int32_t UID, const std::string& Reason) {
  MarkRow(UID, Reason, "cannot sound");
}

void TfmMain::MarkRow(int32_t UID, const std::string& Reason, const char* How) {
  if (UID < 0 || UID >= Schedule->Events->Count()) {
    return;
  }
  fGridModel->SetFailure(UID, QString::fromStdString(Reason));
  const TEvent* event = Schedule->Events->GetItem(UID);
  std::string& told = fFailuresTold[event];
  if (told == Reason) {
    return;
  }
  told = Reason;
  const QString text = QStringLiteral("\"%1\" %2: %3")
                           .arg(QString::fromStdString(event->Name()), QLatin1String(How),
                                QString::fromStdString(Reason));
  if (TrayIcon->isVisible() && QSystemTrayIcon::supportsMessages()) {
    TrayIcon->showMessage(ProductName(), text, QSystemTrayIcon::Warning);
  }
  ShowMessage(text);
}

void TfmMain::FiringReported(const TPlayReport& Report) {
  // A holiday's silence is the schedule working, not a fault.
  const bool missed = Report.Result == TPlayResult::Skipped && !IsHolidaySkipReason(Report.Reason);
  if ((!missed && Report.Result != TPlayResult::Late) || !Report.Due.isValid()) {
    return;
  }
  const auto second = static_cast<uint32_t>(Report.Due.time().msecsSinceStartOfDay() / 1000);
  for (int32_t i = 0; i < Schedule->Events->Count(); ++i) {
    const TEvent& event = *Schedule->Events->GetItem(i);
    if (event.Name() == Report.Event && event.AudioFile == Report.File &&
        event.TimeSeconds == second) {
      const QLocale locale;
      const QString due = locale.toString(Report.Due.time(), LongTimeFormatWithoutZone(locale));
      MarkRow(i, "due at " + due.toStdString() + " (" + Report.Reason + ")",
              missed ? "did not sound" : "sounded late");
      return;
    }
  }
}

void TfmMain::WarnOfUnplayableFiles() {
  const QString text = UnplayableFilesText(*Schedule->Events);
  if (!text.isEmpty()) {
    ShowWarning(text, static_cast<int>(text.count(QStringLiteral("\n- "))));
  }
}

void TfmMain::ShowWarning(const QString& Text, int Events) {
  if (!isVisible() || isMinimized()) {
    fHiddenWarning = Text;
    fWarnedEvents = Events;
    if (TrayIcon->isVisible() && QSystemTrayIcon::supportsMessages()) {
      TrayIcon->showMessage(ProductName(), Text, QSystemTrayIcon::Warning);
    }
    TrayIcon->setToolTip(TrayToolTip());
    return;
  }
  // Text may be the warning kept while hidden: shown before that is cleared.
  laWarning->setText(CutForDisplay(Text, 4 * kMaxShownChars));
  fHiddenWarning.clear();
  fWarnedEvents = 0;
  fWarningBar->show();
  TrayIcon->setToolTip(TrayToolTip());
}

void TfmMain::ShowMessage(const QString& Text) {
  laMessage->SetFullText(Text);
}

void TfmMain::ShowClockState(const QString& Text) {
  laClockState->SetFullText(Text);
  TrayIcon->setToolTip(TrayToolTip());
}

void TfmMain::actPauseScheduleExecute() {
  ShowOutcome(fSession->Pause());
  UpdateControls();
}

void TfmMain::actRunScheduleExecute() {
  const TSessionOutcome outcome = fSession->Run();
  ShowOutcome(outcome);
  UpdateControls();
  for (const std::string& warning : outcome.Notes) {
    const QString text = QString::fromStdString(warning);
    ShowWarning(text, static_cast<int>(text.count(QStringLiteral("\n- "))));
  }
}

void TfmMain::actStopAllExecute() {
  fSession->StopAll();
  UpdateControls();
}

bool TfmMain::PlayingNow() const {
  return fSession != nullptr && fSession->PlayingNow();
}

void TfmMain::actPlayNowExecute() {
  // A failure to sound comes as PlayNowFailed, now or once the file has been tried.
  fSession->PlayNow(SelectedIndex());
  UpdateControls();
}

void TfmMain::actStopPlayNowExecute() {
  fSession->StopPlayNow();
  UpdateControls();
}

void TfmMain::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  FitToolbar();
}

void TfmMain::FitToolbar() {
  if (fToolbarWidthWithCaptions == 0) {
    if (ToolBar1->toolButtonStyle() != Qt::ToolButtonTextBesideIcon) {
      return;
    }
    fToolbarWidthWithCaptions = ToolBar1->sizeHint().width();
  }
  ToolBar1->setToolButtonStyle(width() >= fToolbarWidthWithCaptions ? Qt::ToolButtonTextBesideIcon
                                                                    : Qt::ToolButtonIconOnly);
}

void TfmMain::mnExitClick() {
  fEnding = true;
  if (!close()) {
    // The save failed and was reported: the window stays, and its close button asks again.
    fEnding = false;
  }
}

void TfmMain::EndOnSignal() {
  fEndingOnSignal = true;
  fEnding = true;
  close();
}

void TfmMain::ScheduleModifiedChanged(bool OldState, bool NewState) {
  // Told before the flag is stored: the title shows the mark from the next update on.
  if (OldState != NewState) {
    UpdateControls();
  }
}

void TfmMain::AutoSaveFinished(const QString& Error) {
  if (!Error.isEmpty()) {
    // Modified stays set: the next change tries again.
    ReportError(Error.toStdString(), this);
  }
  UpdateControls();
}

void TfmMain::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  if (Event->type() == QEvent::WindowStateChange && !isMinimized() && isVisible() &&
      !fHiddenWarning.isEmpty()) {
    ShowWarning(fHiddenWarning, fWarnedEvents);
  }
  if (Event->type() == QEvent::WindowStateChange && isMinimized() && Schedule->MinimiseToTray &&
      NotificationAreaAvailable()) {
    HideToTray();
  }
}

void TfmMain::HideToTray() {
  TrayIcon->setToolTip(TrayToolTip());
  TrayIcon->show();
  // Hiding inside the state change itself would be undone by the window system.
  QTimer::singleShot(0, this, [this] {
    if (TrayIcon->isVisible()) {
      hide();
    }
  });
}

QString TfmMain::TrayToolTip() const {
  QString tip = windowTitle() + QLatin1Char('\n') + laNextFiring->text() + QLatin1Char('\n') +
                OutputStateText(OutputState());
  if (!laClockState->FullText().isEmpty()) {
    tip += QLatin1Char('\n') + laClockState->FullText();
  }
  if (fWarnedEvents > 0) {
    tip += fWarnedEvents == 1 ? QStringLiteral("\n1 event cannot sound")
                              : QStringLiteral("\n%1 events cannot sound").arg(fWarnedEvents);
  }
  return tip;
}

void TfmMain::UpdateTrayMenu() {
  const bool paused = Schedule->Paused();
  trPauseRun->setText(paused ? QStringLiteral("&Run Schedule") : QStringLiteral("&Pause Schedule"));
  trPauseRun->setIcon(ImageList(paused ? 7 : 6));
  trPauseRun->setEnabled(paused ? actRunSchedule->isEnabled() : actPauseSchedule->isEnabled());
  trStopAll->setText(QStringLiteral("S&top All"));
  trStopAll->setEnabled(actStopAll->isEnabled());
  trNext->setText(laNextFiring->text());
}

void TfmMain::ShowOutputState(const TOutputState& State) {
  static_cast<TElidingLabel*>(laOutputState)->SetFullText(OutputStateText(State));
  TrayIcon->setToolTip(TrayToolTip());
}

void TfmMain::BringToFront() {
  TrayIcon->hide();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  if (!fHiddenWarning.isEmpty()) {
    ShowWarning(fHiddenWarning, fWarnedEvents);
  }
}

void TfmMain::UpdateClock() {
  const QTime now = WallClockNow().time();
  JvClock1->setText(now.toString(QStringLiteral("hh:mm:ss AP")));
  UpdateNextFiring();
  // Re-armed to just after the next second begins, so the display never lags a second.
  tmrClock->start(1000 - now.msec() + 5);
}

QString NextFiringText(const TSchedule& Source, const QDateTime& Now) {
  const std::vector<TNextFiring> next =
      NextFirings(*Source.Events, &Source.Holidays, Now, 1, &Source.DayTypes);
  if (next.empty()) {
    return QStringLiteral("Next: nothing scheduled");
  }
  const QDateTime& at = next.front().At;
  // In the user's regional formats, with seconds; a day name alone would be ambiguous a week
  // or more ahead.
  const QString when = FiringWhenText(at, Now, QLocale());
  QString text =
      QStringLiteral("Next: %1, %2")
          .arg(CutForDisplay(QString::fromStdString(next.front().Event->Name()), kNameInStatusBar),
               when);
  if (Source.Paused()) {
    text += QStringLiteral(" (paused)");
  }
  return text;
}

void TfmMain::UpdateNextFiring() {
  // The clock starts before the status bar and the tray icon are made.
  if (laNextFiring == nullptr || TrayIcon == nullptr || Schedule == nullptr) {
    return;
  }
  const QString text = NextFiringText(*Schedule, WallClockNow());
  if (text == laNextFiring->text()) {
    return;
  }
  laNextFiring->setText(text);
  trNext->setText(text);
  if (TrayIcon->isVisible()) {
    TrayIcon->setToolTip(TrayToolTip());
  }
}
