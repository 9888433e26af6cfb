/*
 * Draws a sweep picture as one PNG with Cairo: a line plot of the last sweep and the peak hold
 * above a heat map whose rows are the picture's lines, with frequency and time axes and a colour
 * bar. draw_heat_map first finds one dB range, lo to hi, over every line and the peak hold, and
 * both the plot and the colours use it, so a level reads the same in each. Everything is painted
 * on an in-memory RGB surface and then encoded into the caller's string.
 */
#include "heat_map.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace norva::sweep {

namespace {

struct Colour {
  double r, g, b;
};

// Dark blue through purple and red to yellow: levels read at a glance, and print in grey.
Colour colour_of(double t) {
  t = std::clamp(t, 0.0, 1.0);
  static constexpr Colour kStops[] = {
      {0.0, 0.0, 0.2}, {0.3, 0.0, 0.6}, {0.8, 0.1, 0.3}, {1.0, 0.5, 0.0}, {1.0, 1.0, 0.4}};
  constexpr int kLast = 4;
  // The value is spread over the four intervals between the five stops; i is capped at 3 so t = 1
  // lands on the last stop with f = 1. E.g. t = 0.6 gives x = 2.4, i = 2, f = 0.4 and the colour
  // (0.88, 0.26, 0.18).
  const double x = t * kLast;
  const int i = std::min(static_cast<int>(x), kLast - 1);
  const double f = x - i;
  return {kStops[i].r + f * (kStops[i + 1].r - kStops[i].r),
          kStops[i].g + f * (kStops[i + 1].g - kStops[i].g),
          kStops[i].b + f * (kStops[i + 1].b - kStops[i].b)};
}

void text_at(cairo_t* cr, double x, double y, const std::string& text, double align) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // align 0 puts the text's left end at x, 0.5 centres it on x and 1 ends it at x, using the width
  // Cairo measured.
  cairo_move_to(cr, x - align * e.width, y);
  cairo_show_text(cr, text.c_str());
}

std::string clock_text(SweepPicture::Time t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&s, &local);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string db_text(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", db);
  return text;
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  // Cairo hands the PNG over in chunks; each is appended to the string passed as closure, and
  // success is always reported.
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void draw_frame(cairo_t* cr, double top, double w, double h) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The half-pixel shift puts the 1-pixel line on pixel centres just outside the w × h area, so it
  // covers no plotted pixel.
  cairo_rectangle(cr, kMarginLeft - 0.5, top - 0.5, w + 1, h + 1);
  cairo_stroke(cr);
}

// The last sweep (dark blue) and the peak hold (red) from lo (bottom) to hi (top).
void draw_line_plot(cairo_t* cr, const SweepPicture& picture, int plot_w, double lo, double hi) {
  const double top = kMarginTop;
  const auto y_of = [&](double db) { return top + (hi - db) / (hi - lo) * (kPlotPixels - 1); };
  const auto trace = [&](const std::vector<float>& db, double r, double g, double b) {
    cairo_set_source_rgb(cr, r, g, b);
    bool drawing = false;
    for (std::size_t c = 0; c < db.size(); ++c) {
      // A NaN ends the current stretch, so a column without a value leaves a gap instead of a line
      // joining its neighbours.
      if (std::isnan(db[c])) {
        drawing = false;
        continue;
      }
      const double x = kMarginLeft + static_cast<double>(c) + 0.5;
      if (drawing) {
        cairo_line_to(cr, x, y_of(db[c]));
      } else {
        cairo_move_to(cr, x, y_of(db[c]));
        drawing = true;
      }
    }
    cairo_stroke(cr);
  };
  // Peak hold first, so the last sweep is drawn over it where they meet.
  trace(picture.peak(), 0.85, 0.1, 0.1);
  trace(picture.last_sweep(), 0.0, 0.0, 0.5);
  draw_frame(cr, top, plot_w, kPlotPixels);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The levels alone (the legend names the unit): the margin holds "-121.5".
  char label[32];
  std::snprintf(label, sizeof label, "%.1f", hi);
  text_at(cr, kMarginLeft - 6, top + 10, label, 1.0);
  std::snprintf(label, sizeof label, "%.1f", lo);
  text_at(cr, kMarginLeft - 6, top + kPlotPixels, label, 1.0);
  cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
  text_at(cr, kMarginLeft, top - 10, "peak hold", 0.0);
  cairo_set_source_rgb(cr, 0.0, 0.0, 0.5);
  text_at(cr, kMarginLeft + 80, top - 10, "last sweep (dBFS)", 0.0);
}

}  // namespace

std::string draw_heat_map(const SweepPicture& picture, std::string& png) {
  const std::vector<SweepPicture::Line> lines = picture.lines();
  const std::size_t columns = picture.columns();
  const int plot_w = static_cast<int>(columns);
  // At least one row, so an empty picture still gets a heat area of at least kMinHeatPixels and
  // the row divisions below never divide by zero.
  const int rows = std::max<int>(1, static_cast<int>(lines.size()));
  const int heat_h = std::max(kMinHeatPixels, rows * kLinePixels);
  const int width = kMarginLeft + plot_w + kMarginRight;
  const int height = kHeatTop + heat_h + kMarginBottom;

  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const SweepPicture::Line& line : lines) {
    for (float v : line.dbfs) {
      if (std::isnan(v)) continue;
      lo = std::min<double>(lo, v);
      hi = std::max<double>(hi, v);
    }
  }
  // The peak hold only raises hi; the lines alone set lo.
  for (float v : picture.peak()) {
    if (!std::isnan(v)) hi = std::max<double>(hi, v);
  }
  // With no finite value (lo still +∞) the range becomes −100 to −98, and when all values equal v
  // it becomes v − 1 to v + 1; either way the colour division below never has hi − lo of zero.
  if (!(hi > lo)) {
    lo = std::isfinite(lo) ? lo - 1 : -100;
    hi = lo + 2;
  }

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_line_width(cr, 1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  draw_line_plot(cr, picture, plot_w, lo, hi);

  // The heat map: line i from row i × heat_h / rows down to the next.
  for (std::size_t s = 0; s < lines.size(); ++s) {
    // Floored boundaries tile the heat area without gaps or overlap: heat_h 100 over 3 lines gives
    // rows 0–33, 33–66 and 66–100.
    const double y0 = kHeatTop + std::floor(static_cast<double>(s) * heat_h / rows);
    const double y1 = kHeatTop + std::floor(static_cast<double>(s + 1) * heat_h / rows);
    for (std::size_t c = 0; c < columns; ++c) {
      // Each line must hold at least columns() values; grey marks a cell that has none (NaN).
      const double v = lines[s].dbfs[c];
      const Colour k = std::isnan(v) ? Colour{0.5, 0.5, 0.5} : colour_of((v - lo) / (hi - lo));
      cairo_set_source_rgb(cr, k.r, k.g, k.b);
      cairo_rectangle(cr, kMarginLeft + static_cast<double>(c), y0, 1, y1 - y0);
      cairo_fill(cr);
    }
  }
  draw_frame(cr, kHeatTop, plot_w, heat_h);
  // Frequency axis: five ticks in MHz.
  const double span_hz = picture.stop_hz() - picture.start_hz();
  constexpr int kTicks = 5;
  for (int t = 0; t < kTicks; ++t) {
    // The ticks span plot_w − 1 so the last falls on the last column; the end labels are aligned
    // inward so they stay over the plot.
    const double x = kMarginLeft + t * (plot_w - 1.0) / (kTicks - 1);
    cairo_move_to(cr, x, kHeatTop + heat_h);
    cairo_line_to(cr, x, kHeatTop + heat_h + 5);
    cairo_stroke(cr);
    char label[32];
    std::snprintf(label, sizeof label, "%.3f",
                  (picture.start_hz() + t * span_hz / (kTicks - 1)) / 1e6);
    text_at(cr, x, kHeatTop + heat_h + 18, label, t == 0 ? 0.0 : t == kTicks - 1 ? 1.0 : 0.5);
  }
  text_at(cr, kMarginLeft + plot_w / 2.0, height - 10, "frequency (MHz)", 0.5);
  // Time axis: the start of the lines at up to five ticks at least 40 pixels apart.
  if (!lines.empty()) {
    const int ticks = std::clamp(heat_h / 40, 1, std::min(5, rows));
    for (int t = 0; t < ticks; ++t) {
      const std::size_t s =
          ticks == 1 ? 0 : static_cast<std::size_t>(t) * (lines.size() - 1) / (ticks - 1);
      const double y = kHeatTop + (static_cast<double>(s) + 0.5) * heat_h / rows;
      cairo_move_to(cr, kMarginLeft - 5, y);
      cairo_line_to(cr, kMarginLeft, y);
      cairo_stroke(cr);
      text_at(cr, kMarginLeft - 8, y + 4, clock_text(lines[s].first), 1.0);
    }
  }
  const std::uint64_t per_line = picture.sweeps_per_line();
  text_at(
      cr, kMarginLeft, kHeatTop - 10,
      "time down, " + (per_line == 1 ? std::string("one sweep per line")
                                     : "lines of " + std::to_string(per_line) + " sweeps averaged"),
      0.0);
  // The colour scale with its dB legend.
  const double bar_x = kMarginLeft + plot_w + 20, bar_w = 16, bar_h = heat_h;
  for (int y = 0; y < static_cast<int>(bar_h); ++y) {
    // The top pixel row gets colour_of(1), the colour of hi, and the bottom row that of lo,
    // matching the two labels beside the bar.
    const Colour k = colour_of(1.0 - y / std::max(1.0, bar_h - 1));
    cairo_set_source_rgb(cr, k.r, k.g, k.b);
    cairo_rectangle(cr, bar_x, kHeatTop + y, bar_w, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  text_at(cr, bar_x + bar_w + 4, kHeatTop + 10, db_text(hi), 0.0);
  text_at(cr, bar_x + bar_w + 4, kHeatTop + bar_h, db_text(lo), 0.0);

  cairo_destroy(cr);
  // Cleared first so png holds only this picture; the empty string returned below means success.
  png.clear();
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    return std::string("cannot draw the picture: ") + cairo_status_to_string(status);
  }
  return {};
}

}  // namespace norva::sweep
