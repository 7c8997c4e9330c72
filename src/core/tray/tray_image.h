#pragma once
// The tray's two pictures, the plain icon and the icon with the unread dot, and its tooltip.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nimbrel::tray {

// `width` x `height` pixels, RGBA with 8 bits per channel, rows top to bottom.
struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;
  friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

TrayImage plain_tray_image(std::uint32_t width, std::uint32_t height, std::span<const unsigned char> rgba);

// The same picture with an unread dot: a disc 10 pixels across over columns and rows 22 to 31,
// #E11D48 inside a one-pixel white ring; the corners of that square keep the plain pixels. A
// pixel belongs to the disc when its centre lies within 5 pixels of the square's centre, and to
// the ring when it lies farther than 4. Made for the 32 x 32 icon; a smaller one is returned as is.
TrayImage badge_tray_image(const TrayImage& plain);

// "Nimbrel" when nothing is unread, else "Nimbrel — <count> unread".
std::string tray_tooltip(std::uint32_t unread);

}  // namespace nimbrel::tray
