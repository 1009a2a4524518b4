/*
 * Declares the about dialog and its global pointer. The links open on a left click through the
 * dialog's event filter, and name and version are refreshed on each show the program asks for.
 */
#pragma once

// The product's name and version with the maker's two links.

#include <QDialog>

class QEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;

class TfmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfmAbout(QWidget* Parent = nullptr);

  static const char* const WebLinkUrl;
  static const char* const EmailUrl;

 protected:
  void showEvent(QShowEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QLabel* laBanner;
  QLabel* imBadge;
  QLabel* laProgramName;
  QLabel* laProgramVersion;
  QLabel* laCopyright;
  QLabel* laWebLink;
  QLabel* laEmail;
  QPushButton* btOK;

  void FormShow();
  void laWebLinkClick();
  void laEmailClick();
};

// Starts null in about_dialog.cpp.
extern TfmAbout* fmAbout;
