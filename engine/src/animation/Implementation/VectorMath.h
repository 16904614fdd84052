// Small vector helpers of the motion code.
#pragma once

#include "d3dx8math.h"

namespace AnimationMath {

inline float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// The unit vector along v, or the fallback when v has no length: a
// direction between two equal points keeps the direction travelled so far.
inline D3DXVECTOR3 NormalizeOr(const D3DXVECTOR3& v, const D3DXVECTOR3& fallback) {
  if (D3DXVec3LengthSq(&v) == 0.0f) return fallback;
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

}  // namespace AnimationMath
