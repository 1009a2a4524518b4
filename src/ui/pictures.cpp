/*
 * Maps picture indexes to icons, preferring the desktop theme's icon and falling back to the
 * program's own SVG resources, which are registered on first use; also gives the program icon and
 * the shared font.
 */
#include "ui/pictures.h"

#include <QApplication>

#include <QString>

// Outside any namespace, as Q_INIT_RESOURCE needs. The resource lives in a static library:
// nothing would pull it in otherwise.
static void InitPictures() {
  // A function-local static is initialised exactly once, even when the first calls race.
  static const bool done = [] {
    Q_INIT_RESOURCE(pictures);
    return true;
  }();
  (void)done;
}

namespace {

struct TPicture {
  const char* ThemeName;
  const char* Own;
};

TPicture PictureOf(int Index) {
  switch (Index) {
    case 0:
      return {"application-exit", "exit"};
    case 1:
      return {"preferences-system", "settings"};
    case 2:
      return {"help-about", "about"};
    case 3:
      return {"document-new", "new"};
    case 4:
      return {"edit-delete", "delete"};
    case 5:
      return {"document-properties", "edit"};
    case 6:
      return {"media-playback-pause", "pause"};
    case 7:
      return {"media-playback-start", "run"};
    // Index 8 has no picture and falls through to the null default.
    case 9:
      return {"media-playback-stop", "stop"};
    default:
      return {nullptr, nullptr};
  }
}

}  // namespace

QIcon ImageList(int Index) {
  const TPicture picture = PictureOf(Index);
  // Unknown indexes return a null icon before the resources are registered.
  if (picture.Own == nullptr) {
    return {};
  }
  InitPictures();
  const QIcon own(QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(picture.Own)));
  return QIcon::fromTheme(QLatin1String(picture.ThemeName), own);
}

QIcon ProgramIcon() {
  InitPictures();
  return QIcon(QStringLiteral(":/pictures/sonarelle.svg"));
}

QFont ProgramFont() {
  QFont font = QApplication::font();
  font.setPixelSize(11);
  return font;
}
