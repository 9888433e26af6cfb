#include "heat_map.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace norvasweep {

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
  cairo_move_to(cr, x - align * e.width, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

std::size_t heat_map_columns(std::size_t bins) { return std::min(bins, kMaxColumns); }

std::string write_heat_map(const std::string& path, const std::vector<std::vector<double>>& sweeps,
                           double start_hz, double bin_hz) {
  const std::size_t bins = sweeps.empty() ? 0 : sweeps.front().size();
  const std::size_t columns = std::max<std::size_t>(1, heat_map_columns(bins));
  const int plot_w = static_cast<int>(columns);
  const int plot_h = std::max(1, static_cast<int>(sweeps.size()) * kSweepPixels);
  const int width = kMarginLeft + plot_w + kMarginRight;
  const int height = kMarginTop + plot_h + kMarginBottom;

  // Each column shows the strongest of its bins.
  std::vector<std::vector<double>> cells(sweeps.size(), std::vector<double>(columns, std::nan("")));
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t s = 0; s < sweeps.size(); ++s) {
    for (std::size_t b = 0; b < bins; ++b) {
      const double v = sweeps[s][b];
      if (std::isnan(v)) continue;
      double& cell = cells[s][b * columns / bins];
      cell = std::isnan(cell) ? v : std::max(cell, v);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (!(hi > lo)) {
    lo = std::isfinite(lo) ? lo - 1 : -100;
    hi = lo + 2;
  }

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (std::size_t s = 0; s < cells.size(); ++s) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double v = cells[s][c];
      const Colour k = std::isnan(v) ? Colour{0.5, 0.5, 0.5} : colour_of((v - lo) / (hi - lo));
      cairo_set_source_rgb(cr, k.r, k.g, k.b);
      cairo_rectangle(cr, kMarginLeft + static_cast<double>(c),
                      kMarginTop + static_cast<double>(s) * kSweepPixels, 1, kSweepPixels);
      cairo_fill(cr);
    }
  }

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  cairo_rectangle(cr, kMarginLeft - 0.5, kMarginTop - 0.5, plot_w + 1, plot_h + 1);
  cairo_stroke(cr);
  // Frequency axis: five ticks in MHz.
  const double span_hz = static_cast<double>(bins) * bin_hz;
  constexpr int kTicks = 5;
  for (int t = 0; t < kTicks; ++t) {
    const double x = kMarginLeft + t * (plot_w - 1.0) / (kTicks - 1);
    cairo_move_to(cr, x, kMarginTop + plot_h);
    cairo_line_to(cr, x, kMarginTop + plot_h + 5);
    cairo_stroke(cr);
    char label[32];
    std::snprintf(label, sizeof label, "%.3f", (start_hz + t * span_hz / (kTicks - 1)) / 1e6);
    text_at(cr, x, kMarginTop + plot_h + 18, label, t == 0 ? 0.0 : t == kTicks - 1 ? 1.0 : 0.5);
  }
  text_at(cr, kMarginLeft + plot_w / 2.0, height - 10, "frequency (MHz)", 0.5);
  // The sweeps: the first at the top, the last at the bottom (one label when they are few).
  constexpr int kLabelRoom = 24;
  if (plot_h >= kLabelRoom) {
    text_at(cr, kMarginLeft - 8, kMarginTop + 10, "sweep 1", 1.0);
    text_at(cr, kMarginLeft - 8, kMarginTop + plot_h, "sweep " + std::to_string(sweeps.size()),
            1.0);
  } else {
    text_at(cr, kMarginLeft - 8, kMarginTop + plot_h / 2.0 + 4,
            "1-" + std::to_string(sweeps.size()), 1.0);
  }
  text_at(cr, kMarginLeft, kMarginTop - 10, "sweeps down, time increasing", 0.0);
  // The colour scale with its dB legend.
  const double bar_x = kMarginLeft + plot_w + 20, bar_w = 16, bar_h = plot_h;
  for (int y = 0; y < static_cast<int>(bar_h); ++y) {
    const Colour k = colour_of(1.0 - y / std::max(1.0, bar_h - 1));
    cairo_set_source_rgb(cr, k.r, k.g, k.b);
    cairo_rectangle(cr, bar_x, kMarginTop + y, bar_w, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  char label[32];
  std::snprintf(label, sizeof label, "%.1f dBFS", hi);
  text_at(cr, bar_x + bar_w + 4, kMarginTop + 10, label, 0.0);
  std::snprintf(label, sizeof label, "%.1f dBFS", lo);
  text_at(cr, bar_x + bar_w + 4, kMarginTop + std::max(bar_h, 22.0), label, 0.0);

  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    return "cannot write the picture " + path + ": " + cairo_status_to_string(status);
  }
  return {};
}

}  // namespace norvasweep
