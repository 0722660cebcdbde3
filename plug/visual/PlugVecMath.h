#pragma once
// Small vector arithmetic shared by the visuals' geometry operations, in 32-bit floats.
#include "core/math/Iso.h"

#include <cmath>

namespace plug_math {

inline Vec3 Add(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 Scale(const Vec3& a, f32 f) {
    return {a.x * f, a.y * f, a.z * f};
}
inline Vec3 Neg(const Vec3& a) {
    return {-a.x, -a.y, -a.z};
}
inline f32 Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v divided by its length when its squared length is above the threshold; else v unchanged.
inline Vec3 NormalizeAbove(const Vec3& v, f32 threshold) {
    const f32 squared = Dot(v, v);
    if (!(squared > threshold))
        return v;
    const f32 length = std::sqrt(squared);
    return {v.x / length, v.y / length, v.z / length};
}
// The matrix that carries normals along with m: the transpose of its inverse. At a determinant of
// exactly 0 the inversion leaves m as it is, so the answer is m's transpose.
inline Mat3 NormalMatrix(const Mat3& m) {
    Mat3 n = m;
    n.Invert();
    n.Transpose();
    return n;
}

} // namespace plug_math
