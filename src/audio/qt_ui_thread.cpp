/*
 * Queues a job onto the Qt application's thread; with no application object the job is dropped.
 */
#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

#include "audio/event_player.h"

void PostToQtUIThread(std::function<void()> Job) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    return;
  }
  QMetaObject::invokeMethod(app, std::move(Job), Qt::QueuedConnection);
}
