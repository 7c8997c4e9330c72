#include "core/tray/tray_image.h"

namespace nimbrel::tray {
namespace {

constexpr std::uint32_t kDotFirst = 22;
constexpr std::uint32_t kDotSize = 10;
constexpr unsigned char kDot[4] = {0xE1, 0x1D, 0x48, 0xFF};
constexpr unsigned char kRing[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Squared distance, in quarter pixels squared, from the dot's centre to the centre of pixel (c, r):
// in half-pixel units the centre is at 2 * 27 and a pixel centre at 2 * c + 1.
int quarter_distance(std::uint32_t column, std::uint32_t row) {
  constexpr int centre = 2 * (kDotFirst + kDotSize / 2);
  int dx = 2 * static_cast<int>(column) + 1 - centre;
  int dy = 2 * static_cast<int>(row) + 1 - centre;
  return dx * dx + dy * dy;
}

}  // namespace

TrayImage plain_tray_image(std::uint32_t width, std::uint32_t height, std::span<const unsigned char> rgba) {
  return {width, height, std::vector<unsigned char>(rgba.begin(), rgba.end())};
}

TrayImage badge_tray_image(const TrayImage& plain) {
  TrayImage badge = plain;
  constexpr std::uint32_t last = kDotFirst + kDotSize;
  if (plain.width < last || plain.height < last || plain.rgba.size() < std::size_t{plain.width} * plain.height * 4)
    return badge;
  constexpr int outer = 5 * 5 * 4;  // radius 5, in quarter pixels squared
  constexpr int inner = 4 * 4 * 4;
  for (std::uint32_t row = kDotFirst; row < last; ++row) {
    for (std::uint32_t column = kDotFirst; column < last; ++column) {
      int d = quarter_distance(column, row);
      if (d > outer) continue;
      const unsigned char* colour = d > inner ? kRing : kDot;
      unsigned char* pixel = &badge.rgba[(std::size_t{row} * plain.width + column) * 4];
      for (int channel = 0; channel < 4; ++channel) pixel[channel] = colour[channel];
    }
  }
  return badge;
}

std::string tray_tooltip(std::uint32_t unread) {
  if (unread == 0) return "Nimbrel";
  return "Nimbrel \u2014 " + std::to_string(unread) + " unread";
}

}  // namespace nimbrel::tray
