// CIELAB and the CIEDE2000 colour difference, used to measure how well a
// characterisation reproduces known colours.
#pragma once

#include "color/mat3.h"

namespace pm {

// L*, a*, b* of an XYZ colour relative to a white (both on the same scale).
Vec3 lab_of(const Vec3& xyz, const Vec3& white);
double delta_e_2000(const Vec3& lab1, const Vec3& lab2);

}  // namespace pm
