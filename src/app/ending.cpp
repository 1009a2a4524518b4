/*
 * Saves the schedule at the program's end. When the save throws, the schedule's text is kept
 * elsewhere through KeepUnsavedText, and the error and the place it went are reported together;
 * SaveAtEnd gives 0 when saved, 1 otherwise.
 */
#include "app/ending.h"

#include <QString>

#include <exception>
#include <iostream>

#include "model/auto_save.h"
#include "model/project_classes.h"
#include "model/settings_location.h"

void WriteEndingFailure(const std::string& Text) {
  std::cerr << "sonarelle: " << Text << std::endl;
}

int KeepUnsavedSchedule(const TSchedule& Document, const std::string& Error,
                        const TEndingReport& Report) {
  const QString kept =
      KeepUnsavedText(QString::fromStdString(Document.FileName), Document.SaveToText());
  std::string text = Error;
  // An empty path from KeepUnsavedText means the text was kept nowhere, and the report says so.
  if (kept.isEmpty()) {
    text += " The unsaved schedule could not be kept anywhere else either.";
  } else {
    text += " The unsaved schedule has been kept as " + kept.toStdString() + ".";
  }
  Report(text);
  return 1;
}

int SaveAtEnd(TSchedule& Document, TAutoSave& Saver, const TEndingReport& Report) {
  try {
    Saver.SaveNow();
  } catch (const std::exception& e) {
    return KeepUnsavedSchedule(Document, e.what(), Report);
  }
  return 0;
}
