/*
 * Derives per-row price blends with elementwise over the first argument's length: the
 * open-high-low-close mean, the high-low midpoint, the high-low-close mean and a close-weighted
 * mean, with the other inputs read at the same rows.
 */
#include "kadmo/compute/indicators/transform.hpp"

namespace kadmo::compute {

KADMO_HOT Series avgprice(In open, In high, In low, In close) {
  const double *o = open.data(), *h = high.data(), *l = low.data(), *c = close.data();
  return elementwise(open.size(), 0, [=](std::size_t i) { return (((o[i] + h[i]) + l[i]) + c[i]) * 0.25; });
}
KADMO_HOT Series medprice(In high, In low) {
  const double *h = high.data(), *l = low.data();
  return elementwise(high.size(), 0, [=](std::size_t i) { return (h[i] + l[i]) * 0.5; });
}
KADMO_HOT Series typprice(In high, In low, In close) {
  const double *h = high.data(), *l = low.data(), *c = close.data();
  return elementwise(high.size(), 0, [=](std::size_t i) { return ((h[i] + l[i]) + c[i]) / 3.0; });
}
KADMO_HOT Series wclprice(In high, In low, In close) {
  const double *h = high.data(), *l = low.data(), *c = close.data();
  // Close counts twice out of four: h = 10, l = 6, c = 8 gives (16 + 16) · 0.25 = 8.
  return elementwise(high.size(), 0, [=](std::size_t i) { return ((h[i] + l[i]) + (c[i] + c[i])) * 0.25; });
}

}  // namespace kadmo::compute
