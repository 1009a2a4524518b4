#pragma once

// Driving modal dialogs from tests: the action runs once the dialog is up, from the event loop
// that its exec() runs.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace dialog_test {

// Runs Action on the next modal widget shown. A dialog the action failed to close is
// rejected after a generous wait, so a broken close fails the test instead of hanging it.
// Deleting the returned watcher before a dialog opened cancels it.
inline QPointer<QTimer> OnNextModal(std::function<void(QWidget*)> Action) {
  auto* Poll = new QTimer;
  Poll->setInterval(10);
  QObject::connect(Poll, &QTimer::timeout, [Poll, Action] {
    QWidget* Modal = QApplication::activeModalWidget();
    if (Modal == nullptr || !Modal->isVisible()) {
      return;
    }
    Poll->stop();
    Poll->deleteLater();
    Action(Modal);
    // Tied to the dialog, so it goes with it.
    QTimer::singleShot(10000, Modal, [Modal] {
      if (auto* Dialog = qobject_cast<QDialog*>(Modal); Dialog && Dialog->isVisible()) {
        Dialog->reject();
      }
    });
  });
  Poll->start();
  return Poll;
}

// The widget that keyboard input reaches in Window.
inline QWidget* KeyTarget(QWidget* Window) {
  QWidget* Focus = Window->focusWidget();
  return Focus != nullptr ? Focus : Window;
}

}  // namespace dialog_test
