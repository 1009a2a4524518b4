// Draws the about box's badge once; the JPEG it writes is kept in src/ui/resources.
//   g++ -std=c++20 -fPIC tools/about_badge.cpp -o /tmp/about_badge $(pkg-config --cflags --libs
//   Qt6Widgets) QT_QPA_PLATFORM=offscreen /tmp/about_badge src/ui/resources/about_badge.jpg
#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
// Writes the badge to the path given as the first argument.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The white fill stays visible outside the rounded rectangle, because the JPEG output has no
  // transparency.
  QImage img(334, 95, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The gradient runs diagonally from the top-left corner to the bottom-right corner.
  QLinearGradient g(0, 0, 334, 95);
  g.setColorAt(0, QColor(18, 42, 86));
  g.setColorAt(1, QColor(40, 110, 160));
  QPainterPath r;
  // The 1.5 inset keeps the antialiased edge inside the image, since 1.5+331 = 332.5 is less than
  // 334.
  r.addRoundedRect(QRectF(1.5, 1.5, 331, 92), 12, 12);
  p.fillPath(r, g);
  // a bell
  QPointF c(58, 47);
  QPainterPath bell;
  // The bell's mouth spans x 36 to 80 at y 65, and its crown is at y 21.
  bell.moveTo(c.x() - 22, c.y() + 18);
  bell.cubicTo(c.x() - 16, c.y() + 10, c.x() - 18, c.y() - 26, c.x(), c.y() - 26);
  bell.cubicTo(c.x() + 18, c.y() - 26, c.x() + 16, c.y() + 10, c.x() + 22, c.y() + 18);
  bell.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(245, 196, 66));
  p.drawPath(bell);
  p.drawEllipse(QPointF(c.x(), c.y() + 22), 6, 6);
  p.drawEllipse(QPointF(c.x(), c.y() - 28), 4, 4);
  // sound waves
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    // The three rings have radii 34, 44 and 54, with alpha falling from 200 to 150 to 100 as they
    // grow.
    QPen pen(QColor(255, 255, 255, 200 - i * 50), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    double rad = 34 + i * 10;
    QRectF box(c.x() - rad, c.y() - rad, 2 * rad, 2 * rad);
    // Angles are in sixteenths of a degree, so the two arcs span -35° to 35° on the right and 145°
    // to 215° on the left.
    p.drawArc(box, -35 * 16, 70 * 16);
    p.drawArc(box, 145 * 16, 70 * 16);
  }
  QFont f("DejaVu Sans", 26, QFont::Bold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(118, 14, 210, 42), Qt::AlignLeft | Qt::AlignVCenter, "Sonarelle");
  QFont s("DejaVu Sans", 10);
  p.setFont(s);
  p.setPen(QColor(210, 228, 245));
  p.drawText(QRectF(120, 56, 210, 24), Qt::AlignLeft | Qt::AlignVCenter,
             "sounds on a weekly timetable");
  p.end();
  // Saves at JPEG quality 92 and exits with 1 when saving fails.
  return img.save(argv[1], "JPG", 92) ? 0 : 1;
}
