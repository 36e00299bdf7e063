// Pictures drawn for the tests and the screenshots, looking somewhat like
// photographs: a sky, a sun or a moon, hills, water, trees and grain, all
// from a seed. Nothing is taken from elsewhere.
#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdint>
#include <random>

namespace velm::testing {

inline QImage GeneratedPhoto(std::uint32_t seed, int width = 640, int height = 480) {
  std::mt19937 random(seed);
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // The sky: day, dusk or night.
  const int mood = static_cast<int>(seed % 3);
  const QColor top[] = {QColor(40, 110, 200), QColor(60, 40, 110), QColor(10, 15, 40)};
  const QColor low[] = {QColor(170, 210, 245), QColor(250, 150, 80), QColor(40, 50, 90)};
  QLinearGradient sky(0, 0, 0, height * 0.7);
  sky.setColorAt(0, top[mood].lighter(static_cast<int>(real(90, 115))));
  sky.setColorAt(1, low[mood]);
  p.fillRect(image.rect(), sky);

  // The sun or the moon, with a glow.
  const QPointF sun(real(0.1, 0.9) * width, real(0.12, 0.4) * height);
  const double r = real(0.04, 0.08) * width;
  QRadialGradient glow(sun, r * 4);
  glow.setColorAt(0, mood == 2 ? QColor(230, 230, 255, 140) : QColor(255, 240, 200, 170));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(sun, r * 4, r * 4);
  p.setBrush(mood == 2 ? QColor(235, 235, 245) : QColor(255, 245, 210));
  p.drawEllipse(sun, r, r);

  // Hills, far (pale) to near (dark).
  for (int layer = 0; layer < 3; ++layer) {
    QPainterPath hill;
    const double base = height * (0.5 + 0.1 * layer);
    hill.moveTo(0, height);
    hill.lineTo(0, base);
    const double phase = real(0, 6.28), wave = real(1.5, 3.5), amp = real(0.04, 0.1) * height;
    for (int x = 0; x <= width; x += 8) {
      hill.lineTo(x, base - amp * std::sin(phase + wave * x / width * 3.14) -
                         amp * 0.3 * std::sin(phase * 2 + x * 0.05));
    }
    hill.lineTo(width, height);
    const QColor green = mood == 2 ? QColor(20, 35, 40) : QColor(50, 110, 60);
    p.setBrush(green.darker(100 + 40 * layer).lighter(layer == 0 ? 140 : 100));
    p.drawPath(hill);
  }

  // Water in front, with the sky in it.
  if (seed % 2 == 0) {
    QLinearGradient water(0, height * 0.8, 0, height);
    water.setColorAt(0, low[mood].darker(120));
    water.setColorAt(1, top[mood].darker(160));
    p.setBrush(water);
    p.drawRect(QRectF(0, height * 0.82, width, height * 0.18));
  }

  // A few trees.
  const int trees = static_cast<int>(real(2, 7));
  for (int t = 0; t < trees; ++t) {
    const double x = real(0, width), ground = height * real(0.72, 0.8), h = real(0.08, 0.2) * height;
    p.setBrush(QColor(70, 50, 30));
    p.drawRect(QRectF(x - 3, ground - h * 0.3, 6, h * 0.3));
    p.setBrush(QColor(20, static_cast<int>(real(60, 100)), 30));
    QPolygonF crown;
    crown << QPointF(x, ground - h) << QPointF(x - h * 0.25, ground - h * 0.25)
          << QPointF(x + h * 0.25, ground - h * 0.25);
    p.drawPolygon(crown);
  }
  p.end();

  // Grain, as a camera's sensor gives.
  std::normal_distribution<double> grain(0, 6);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int n = static_cast<int>(grain(random));
      const QRgb c = line[x];
      line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                     std::clamp(qBlue(c) + n, 0, 255));
    }
  }
  return image;
}

}  // namespace velm::testing
