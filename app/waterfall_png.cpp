// Pixels of the waterfall, its scales and marks, and the PNG writer. Figures
// are drawn in a 3x5 pixel font of their own, two pixels a font pixel (ten
// pixels high), so no font library is needed.
#include "app/waterfall_png.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

// The digits 0-9, five rows of three pixels, top bit left.
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigits = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};
constexpr std::array<std::uint8_t, 5> kColon = {0, 2, 0, 2, 0};

struct rgb {
  std::uint8_t r, g, b;
};

class image {
 public:
  image(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height * 3), 0) {}
  int width() const { return width_; }
  int height() const { return height_; }
  void set(int x, int y, rgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t* p = &pixels_[static_cast<std::size_t>((y * width_ + x) * 3)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // Figures and colons of `text` from (x, y), `scale` pixels a font pixel.
  void figures(int x, int y, const char* text, int scale, rgb c) {
    for (; *text != '\0'; ++text, x += 4 * scale) {
      if ((*text < '0' || *text > '9') && *text != ':') continue;
      const auto& d = *text == ':' ? kColon : kDigits[static_cast<std::size_t>(*text - '0')];
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
          if ((d[static_cast<std::size_t>(row)] >> (2 - col)) & 1)
            for (int i = 0; i < scale; ++i)
              for (int j = 0; j < scale; ++j) set(x + col * scale + j, y + row * scale + i, c);
    }
  }
  const std::uint8_t* row(int y) const {
    return &pixels_[static_cast<std::size_t>(y * width_ * 3)];
  }

 private:
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

rgb colour_of(float db) {
  // Black, blue, cyan, yellow, white at 3, 9, 15, 21, 27 dB over the noise
  // floor (which lies a little below the noise's mean).
  static constexpr std::array<rgb, 5> kStops = {
      {{0, 0, 0}, {20, 40, 200}, {0, 200, 220}, {240, 220, 0}, {255, 255, 255}}};
  const float t = std::clamp((db - 3.0f) / 6.0f, 0.0f, 3.999f);
  const int i = static_cast<int>(t);
  const float f = t - static_cast<float>(i);
  const rgb a = kStops[static_cast<std::size_t>(i)];
  const rgb b = kStops[static_cast<std::size_t>(i + 1)];
  auto mix = [f](std::uint8_t u, std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(u + f * (v - u)));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

constexpr int kFontScale = 2;
constexpr int kFontHeight = 5 * kFontScale;
// The frequency labels of the signals: rows of them under the marks.
constexpr int kFirstLabelRow = 30;
constexpr int kLabelPitch = kFontHeight + 2;
constexpr int kLabelRows = 3;
constexpr int kHeader = kFirstLabelRow + kLabelRows * kLabelPitch + 2;
constexpr rgb kGrey{170, 170, 170};
constexpr rgb kRed{240, 50, 40};
constexpr rgb kBlack{0, 0, 0};
// Time marks at least this many rows apart.
constexpr int kTimeMarkRows = 60;

// The time down the left edge: minutes:seconds into the recording over a
// line under them that marks the row, on a black ground so that they read
// over the waterfall.
void draw_time_scale(image& img, const waterfall_picture& p) {
  if (p.row_seconds <= 0.0 || p.rows.empty()) return;
  double step = 0.0;
  for (const double s :
       {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0}) {
    step = s;
    if (s / p.row_seconds >= kTimeMarkRows) break;
  }
  const double end = static_cast<double>(p.rows.size()) * p.row_seconds;
  for (double t = step; t < end; t += step) {
    const int y = kHeader + static_cast<int>(std::lround(t / p.row_seconds));
    char label[16];
    const auto whole = static_cast<long>(t);
    const int n = std::snprintf(label, sizeof label, "%ld:%02ld", whole / 60, whole % 60);
    const int w = n * 4 * kFontScale + 2;
    for (int yy = y - kFontHeight - 3; yy < y; ++yy)
      for (int x = 0; x < w; ++x) img.set(x, yy, kBlack);
    for (int x = 0; x < w; ++x) img.set(x, y, kGrey);
    img.figures(2, y - kFontHeight - 2, label, kFontScale, kGrey);
  }
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void waterfall_png_write(const std::string& path, const waterfall_picture& p) {
  const int first = static_cast<int>(std::floor((p.low_hz - p.first_hz) / p.bin_hz));
  const int last = static_cast<int>(std::ceil((p.high_hz - p.first_hz) / p.bin_hz));
  const int width = std::max(last - first + 1, 1);
  image img(width, kHeader + static_cast<int>(p.rows.size()));
  const auto x_of = [&](double hz) {
    return static_cast<int>(std::lround((hz - p.first_hz) / p.bin_hz)) - first;
  };

  // The scale: a tick every 100 Hz, longer with figures every 500 Hz.
  for (int x = 0; x < width; ++x) img.set(x, 17, kGrey);
  for (double hz = std::ceil(p.low_hz / 100.0) * 100.0; hz <= p.high_hz; hz += 100.0) {
    const int x = x_of(hz);
    const bool major = std::fmod(hz, 500.0) == 0.0;
    for (int y = 17; y < (major ? 22 : 20); ++y) img.set(x, y, kGrey);
    if (!major) continue;
    char label[16];
    const int n = std::snprintf(label, sizeof label, "%.0f", hz);
    img.figures(std::clamp(x - n * 4 + 1, 0, width - n * 8), 3, label, kFontScale, kGrey);
  }
  // The signals: a mark on the scale, and the frequency in the first of the
  // label rows where it meets no other (none when all are taken there).
  std::vector<double> found = p.signals_hz;
  std::sort(found.begin(), found.end());
  std::array<int, kLabelRows> row_end;
  row_end.fill(-1);
  for (const double hz : found) {
    const int x = x_of(hz);
    for (int y = 23; y < 28; ++y) img.set(x, y, kRed);
    char label[16];
    const int n = std::snprintf(label, sizeof label, "%.0f", hz);
    const int w = n * 4 * kFontScale - kFontScale;
    const int left = std::clamp(x - w / 2, 0, std::max(width - w, 0));
    for (int r = 0; r < kLabelRows; ++r) {
      if (left <= row_end[static_cast<std::size_t>(r)]) continue;
      img.figures(left, kFirstLabelRow + r * kLabelPitch, label, kFontScale, kRed);
      row_end[static_cast<std::size_t>(r)] = left + w + kFontScale;
      break;
    }
  }
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    const std::vector<float>& row = p.rows[r];
    for (int x = 0; x < width; ++x) {
      const int k = first + x;
      const float db =
          k >= 0 && k < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(k)] : 0.0f;
      img.set(x, kHeader + static_cast<int>(r), colour_of(db));
    }
  }
  draw_time_scale(img, p);

  std::unique_ptr<std::FILE, file_closer> out(std::fopen(path.c_str(), "wb"));
  if (!out) throw std::runtime_error(path + ": cannot be written");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("libpng could not start");
  }
  // libpng reports its errors by longjmp; nothing here needs unwinding.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error(path + ": write error");
  }
  png_init_io(png, out.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width()),
               static_cast<png_uint_32>(img.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height(); ++y) png_write_row(png, const_cast<png_bytep>(img.row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(out.get()) != 0) throw std::runtime_error(path + ": write error");
}
