#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/auto_save.h"
#include "model/project_classes.h"

namespace {

constexpr int kWaitMs = 5000;

// Runs the event loop until Done or the time is up; returns Done().
bool WaitFor(const std::function<bool()>& Done, int Ms = kWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!Done() && timer.elapsed() < Ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return Done();
}

class AutoSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fDir.isValid());
    QObject::connect(&fSaver, &TAutoSave::Finished,
                     [this](const QString& Error) { fFinished.push_back(Error); });
    fDocument.FileName = fDir.filePath(QStringLiteral("settings.xml")).toStdString();
    AddEvent("Morning bell");
  }

  void AddEvent(const std::string& Name) {
    auto event = std::make_unique<TEvent>();
    event->SetName(Name);
    event->TimeSeconds = 8 * 3600;
    fDocument.Events->Add(std::move(event));
  }

  std::string Written() const {
    QFile file(QString::fromStdString(fDocument.FileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<missing>";
  }

  QTimer* Countdown() { return fSaver.findChild<QTimer*>(QStringLiteral("tmrAutoSave")); }

  QTemporaryDir fDir;
  TSchedule fDocument;
  TAutoSave fSaver{fDocument};
  // The errors of the writes that came back, in order; empty for a good one.
  std::vector<QString> fFinished;
};

TEST_F(AutoSave, WritesTheDocumentsTextAndClearsModified) {
  fDocument.SetModified(true);
  fSaver.Changed();
  EXPECT_TRUE(fSaver.CountingDown());
  ASSERT_TRUE(WaitFor([this] { return fFinished.size() == 1; }));
  EXPECT_EQ(fFinished.at(0), QString());
  // Byte for byte what the document's own save writes.
  EXPECT_EQ(Written(), fDocument.SaveToText());
  EXPECT_FALSE(fDocument.Modified());
  EXPECT_FALSE(fSaver.Writing());
}

TEST_F(AutoSave, AChangeMadeWhileWritingKeepsModifiedUntilItsOwnWrite) {
  std::string firstText;
  // Runs right after the text was taken and the write started, before its result is back.
  const QMetaObject::Connection once = QObject::connect(Countdown(), &QTimer::timeout, [&] {
    ASSERT_TRUE(fSaver.Writing());
    firstText = fDocument.SaveToText();
    AddEvent("Break");
    fDocument.SetModified(true);
    fSaver.Changed();
  });
  fDocument.SetModified(true);
  fSaver.Changed();
  ASSERT_TRUE(WaitFor([this] { return fFinished.size() == 1; }));
  EXPECT_TRUE(fDocument.Modified()) << "the write did not hold the later change";
  EXPECT_TRUE(fSaver.CountingDown());
  EXPECT_EQ(Written(), firstText);

  QObject::disconnect(once);
  ASSERT_TRUE(WaitFor([this] { return fFinished.size() == 2; }));
  EXPECT_FALSE(fDocument.Modified());
  EXPECT_NE(Written().find("Break"), std::string::npos);
}

TEST_F(AutoSave, AFailedWriteIsReportedAndKeepsModified) {
  fDocument.FileName = fDir.filePath(QStringLiteral("missing/settings.xml")).toStdString();
  fDocument.SetModified(true);
  fSaver.Changed();
  ASSERT_TRUE(WaitFor([this] { return fFinished.size() == 1; }));
  EXPECT_NE(fFinished.at(0).indexOf(QLatin1String("settings.xml")), -1)
      << fFinished.at(0).toStdString();
  EXPECT_TRUE(fDocument.Modified());
}

TEST_F(AutoSave, SaveNowWaitsForTheWriteInFlightAndDeliversItOnce) {
  bool saved = false;
  // Right after the write started: a change, and the end of the program.
  QObject::connect(Countdown(), &QTimer::timeout, &fSaver, [&] {
    ASSERT_TRUE(fSaver.Writing());
    AddEvent("Lunch");
    fDocument.SetModified(true);
    fSaver.SaveNow();
    // The earlier write came back first, and did not clear the later change.
    ASSERT_EQ(fFinished.size(), 1);
    EXPECT_EQ(fFinished.at(0), QString());
    saved = true;
  });
  fDocument.SetModified(true);
  fSaver.Changed();
  ASSERT_TRUE(WaitFor([&saved] { return saved; }));
  EXPECT_FALSE(fSaver.Writing());
  EXPECT_FALSE(fDocument.Modified());
  EXPECT_NE(Written().find("Lunch"), std::string::npos);
  EXPECT_EQ(Written(), fDocument.SaveToText());
  // The earlier write's queued result finds nothing more to deliver.
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(fFinished.size(), 1);
}

}  // namespace
