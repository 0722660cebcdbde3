#pragma once
// The vector arithmetic of PlugVecMath.h on four vectors at once, one per SSE2 lane. Each lane
// operation is the single one in the same order (the build does not contract products and sums),
// and a packed square root or division rounds as a single one does, so each lane's result is the
// float the single operations give.
#include "core/math/Iso.h"
#include "core/math/Mat.h"

#include <cstddef>
#include <emmintrin.h>

namespace plug_math {

struct Vec3x4 {
    __m128 x, y, z;
};

inline Vec3x4 SubX4(const Vec3x4& a, const Vec3x4& b) {
    return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}

inline __m128 DotX4(const Vec3x4& a, const Vec3x4& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

inline Vec3x4 CrossX4(const Vec3x4& a, const Vec3x4& b) {
    return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)),
            _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
            _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}

// gm_detail::Apply(r, v) in each lane: each component the dot product of one row with v.
inline Vec3x4 ApplyX4(const Mat3& r, const Vec3x4& v) {
    const auto row = [&](f32 a, f32 b, f32 c) {
        return _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), v.x), _mm_mul_ps(_mm_set1_ps(b), v.y)),
            _mm_mul_ps(_mm_set1_ps(c), v.z));
    };
    return {row(r.m00, r.m01, r.m02), row(r.m10, r.m11, r.m12), row(r.m20, r.m21, r.m22)};
}

// NormalizeAbove in each lane.
inline Vec3x4 NormalizeAboveX4(const Vec3x4& v, f32 threshold) {
    const __m128 squared = DotX4(v, v);
    // False for a NaN, as !(squared > threshold) keeps the vector.
    const __m128 above = _mm_cmpgt_ps(squared, _mm_set1_ps(threshold));
    const __m128 length = _mm_sqrt_ps(squared);
    const auto pick = [&](__m128 c) {
        return _mm_or_ps(_mm_and_ps(above, _mm_div_ps(c, length)), _mm_andnot_ps(above, c));
    };
    return {pick(v.x), pick(v.y), pick(v.z)};
}

// Four vectors gathered into lanes and back.
inline Vec3x4 LoadX4(const Vec3* const* at) {
    return {_mm_setr_ps(at[0]->x, at[1]->x, at[2]->x, at[3]->x),
            _mm_setr_ps(at[0]->y, at[1]->y, at[2]->y, at[3]->y),
            _mm_setr_ps(at[0]->z, at[1]->z, at[2]->z, at[3]->z)};
}

inline void StoreX4(const Vec3x4& v, Vec3* out) {
    alignas(16) f32 x[4], y[4], z[4];
    _mm_store_ps(x, v.x);
    _mm_store_ps(y, v.y);
    _mm_store_ps(z, v.z);
    for (int i = 0; i < 4; ++i)
        out[i] = {x[i], y[i], z[i]};
}

// v[i] = one(v[i]) for each of the n vectors: four at a time through `four`, which does in each
// lane what `one` does, the last n % 4 through `one`.
template <class Four, class One>
void MapX4(Vec3* v, size_t n, Four&& four, One&& one) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Vec3* at[4] = {v + i, v + i + 1, v + i + 2, v + i + 3};
        StoreX4(four(LoadX4(at)), v + i);
    }
    for (; i < n; ++i)
        v[i] = one(v[i]);
}

} // namespace plug_math
