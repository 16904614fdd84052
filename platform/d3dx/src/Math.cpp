// The D3DX math functions. Each computes into locals before writing `out`, so
// `out` may be one of the inputs.
#include <cmath>

#include "d3dx8math.h"

namespace {

// s-polynomial weights shared by the Hermite and Catmull-Rom splines.
struct Hermite {
  FLOAT h1, h2, h3, h4;
  explicit Hermite(FLOAT s) {
    const FLOAT s2 = s * s, s3 = s2 * s;
    h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    h2 = s3 - 2.0f * s2 + s;
    h3 = -2.0f * s3 + 3.0f * s2;
    h4 = s3 - s2;
  }
};

// Catmull-Rom as 0.5 * (2 v1 + (v2 - v0) s + (2 v0 - 5 v1 + 4 v2 - v3) s^2 + (3 v1 - v0 - 3 v2 + v3) s^3).
FLOAT CatmullRom(FLOAT v0, FLOAT v1, FLOAT v2, FLOAT v3, FLOAT s) {
  const FLOAT s2 = s * s, s3 = s2 * s;
  return 0.5f * (2.0f * v1 + (v2 - v0) * s + (2.0f * v0 - 5.0f * v1 + 4.0f * v2 - v3) * s2 +
                 (3.0f * v1 - v0 - 3.0f * v2 + v3) * s3);
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

}  // namespace

// ---- Vectors ---------------------------------------------------------------------------------------------------------

D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  const FLOAT length = D3DXVec2Length(v);
  *out = length == 0.0f ? D3DXVECTOR2(0, 0) : D3DXVECTOR2(v->x / length, v->y / length);
  return out;
}

D3DXVECTOR2* WINAPI D3DXVec2Hermite(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* t1,
                                    const D3DXVECTOR2* v2, const D3DXVECTOR2* t2, FLOAT s) {
  const Hermite h(s);
  *out = D3DXVECTOR2(h.h1 * v1->x + h.h2 * t1->x + h.h3 * v2->x + h.h4 * t2->x,
                     h.h1 * v1->y + h.h2 * t1->y + h.h3 * v2->y + h.h4 * t2->y);
  return out;
}

D3DXVECTOR2* WINAPI D3DXVec2CatmullRom(D3DXVECTOR2* out, const D3DXVECTOR2* v0, const D3DXVECTOR2* v1,
                                       const D3DXVECTOR2* v2, const D3DXVECTOR2* v3, FLOAT s) {
  *out = D3DXVECTOR2(CatmullRom(v0->x, v1->x, v2->x, v3->x, s), CatmullRom(v0->y, v1->y, v2->y, v3->y, s));
  return out;
}

D3DXVECTOR2* WINAPI D3DXVec2BaryCentric(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2,
                                        const D3DXVECTOR2* v3, FLOAT f, FLOAT g) {
  *out = D3DXVECTOR2(v1->x + f * (v2->x - v1->x) + g * (v3->x - v1->x),
                     v1->y + f * (v2->y - v1->y) + g * (v3->y - v1->y));
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR4(v->x * m->_11 + v->y * m->_21 + m->_41, v->x * m->_12 + v->y * m->_22 + m->_42,
                     v->x * m->_13 + v->y * m->_23 + m->_43, v->x * m->_14 + v->y * m->_24 + m->_44);
  return out;
}

D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 t;
  D3DXVec2Transform(&t, v, m);
  *out = D3DXVECTOR2(t.x / t.w, t.y / t.w);
  return out;
}

D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR2(v->x * m->_11 + v->y * m->_21, v->x * m->_12 + v->y * m->_22);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  const FLOAT length = D3DXVec3Length(v);
  *out = length == 0.0f ? D3DXVECTOR3(0, 0, 0) : D3DXVECTOR3(v->x / length, v->y / length, v->z / length);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1,
                                    const D3DXVECTOR3* v2, const D3DXVECTOR3* t2, FLOAT s) {
  const Hermite h(s);
  *out = D3DXVECTOR3(h.h1 * v1->x + h.h2 * t1->x + h.h3 * v2->x + h.h4 * t2->x,
                     h.h1 * v1->y + h.h2 * t1->y + h.h3 * v2->y + h.h4 * t2->y,
                     h.h1 * v1->z + h.h2 * t1->z + h.h3 * v2->z + h.h4 * t2->z);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                       const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s) {
  *out = D3DXVECTOR3(CatmullRom(v0->x, v1->x, v2->x, v3->x, s), CatmullRom(v0->y, v1->y, v2->y, v3->y, s),
                     CatmullRom(v0->z, v1->z, v2->z, v3->z, s));
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                        const D3DXVECTOR3* v3, FLOAT f, FLOAT g) {
  *out = D3DXVECTOR3(v1->x + f * (v2->x - v1->x) + g * (v3->x - v1->x),
                     v1->y + f * (v2->y - v1->y) + g * (v3->y - v1->y),
                     v1->z + f * (v2->z - v1->z) + g * (v3->z - v1->z));
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR4(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41,
                     v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43,
                     v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 t;
  D3DXVec3Transform(&t, v, m);
  *out = D3DXVECTOR3(t.x / t.w, t.y / t.w, t.z / t.w);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR3(v->x * m->_11 + v->y * m->_21 + v->z * m->_31, v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT8* viewport,
                                    const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = Identity();
  if (world) D3DXMatrixMultiply(&m, &m, world);
  if (view) D3DXMatrixMultiply(&m, &m, view);
  if (projection) D3DXMatrixMultiply(&m, &m, projection);
  D3DXVECTOR3 p;
  D3DXVec3TransformCoord(&p, v, &m);
  if (viewport) {
    p.x = viewport->X + (1.0f + p.x) * viewport->Width / 2.0f;
    p.y = viewport->Y + (1.0f - p.y) * viewport->Height / 2.0f;
    p.z = viewport->MinZ + p.z * (viewport->MaxZ - viewport->MinZ);
  }
  *out = p;
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT8* viewport,
                                      const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = Identity();
  if (world) D3DXMatrixMultiply(&m, &m, world);
  if (view) D3DXMatrixMultiply(&m, &m, view);
  if (projection) D3DXMatrixMultiply(&m, &m, projection);
  if (!D3DXMatrixInverse(&m, nullptr, &m)) return nullptr;
  D3DXVECTOR3 p = *v;
  if (viewport) {
    p.x = 2.0f * (p.x - viewport->X) / viewport->Width - 1.0f;
    p.y = 1.0f - 2.0f * (p.y - viewport->Y) / viewport->Height;
    p.z = (p.z - viewport->MinZ) / (viewport->MaxZ - viewport->MinZ);
  }
  D3DXVec3TransformCoord(out, &p, &m);
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Cross(D3DXVECTOR4* out, const D3DXVECTOR4* u, const D3DXVECTOR4* v,
                                  const D3DXVECTOR4* w) {
  const FLOAT a = v->x * w->y - v->y * w->x, b = v->x * w->z - v->z * w->x, c = v->x * w->w - v->w * w->x;
  const FLOAT d = v->y * w->z - v->z * w->y, e = v->y * w->w - v->w * w->y, f = v->z * w->w - v->w * w->z;
  *out = D3DXVECTOR4(u->y * f - u->z * e + u->w * d, -(u->x * f) + u->z * c - u->w * b,
                     u->x * e - u->y * c + u->w * a, -(u->x * d) + u->y * b - u->z * a);
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
  const FLOAT length = D3DXVec4Length(v);
  *out = length == 0.0f ? D3DXVECTOR4(0, 0, 0, 0) : *v / length;
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Hermite(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* t1,
                                    const D3DXVECTOR4* v2, const D3DXVECTOR4* t2, FLOAT s) {
  const Hermite h(s);
  *out = h.h1 * *v1 + h.h2 * *t1 + h.h3 * *v2 + h.h4 * *t2;
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4CatmullRom(D3DXVECTOR4* out, const D3DXVECTOR4* v0, const D3DXVECTOR4* v1,
                                       const D3DXVECTOR4* v2, const D3DXVECTOR4* v3, FLOAT s) {
  *out = D3DXVECTOR4(CatmullRom(v0->x, v1->x, v2->x, v3->x, s), CatmullRom(v0->y, v1->y, v2->y, v3->y, s),
                     CatmullRom(v0->z, v1->z, v2->z, v3->z, s), CatmullRom(v0->w, v1->w, v2->w, v3->w, s));
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4BaryCentric(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2,
                                        const D3DXVECTOR4* v3, FLOAT f, FLOAT g) {
  *out = *v1 + f * (*v2 - *v1) + g * (*v3 - *v1);
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR4(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                     v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                     v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
  return out;
}

// ---- Matrices --------------------------------------------------------------------------------------------------------

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = m1->m[i][0] * m2->m[0][j] + m1->m[i][1] * m2->m[1][j] + m1->m[i][2] * m2->m[2][j] +
                  m1->m[i][3] * m2->m[3][j];
  *out = r;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
  D3DXMatrixMultiply(out, m1, m2);
  return D3DXMatrixTranspose(out, out);
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

namespace {
// Cofactors of the 4x4 matrix by 2x2 sub-determinants of its top and bottom
// halves; the determinant is row 0 dotted with the first cofactor column.
void Cofactors(const D3DXMATRIX& m, FLOAT c[4][4]) {
  const FLOAT s0 = m._11 * m._22 - m._21 * m._12, s1 = m._11 * m._23 - m._21 * m._13;
  const FLOAT s2 = m._11 * m._24 - m._21 * m._14, s3 = m._12 * m._23 - m._22 * m._13;
  const FLOAT s4 = m._12 * m._24 - m._22 * m._14, s5 = m._13 * m._24 - m._23 * m._14;
  const FLOAT c5 = m._33 * m._44 - m._43 * m._34, c4 = m._32 * m._44 - m._42 * m._34;
  const FLOAT c3 = m._32 * m._43 - m._42 * m._33, c2 = m._31 * m._44 - m._41 * m._34;
  const FLOAT c1 = m._31 * m._43 - m._41 * m._33, c0 = m._31 * m._42 - m._41 * m._32;
  // Adjugate (transposed cofactors), row-major.
  c[0][0] = m._22 * c5 - m._23 * c4 + m._24 * c3;
  c[0][1] = -m._12 * c5 + m._13 * c4 - m._14 * c3;
  c[0][2] = m._42 * s5 - m._43 * s4 + m._44 * s3;
  c[0][3] = -m._32 * s5 + m._33 * s4 - m._34 * s3;
  c[1][0] = -m._21 * c5 + m._23 * c2 - m._24 * c1;
  c[1][1] = m._11 * c5 - m._13 * c2 + m._14 * c1;
  c[1][2] = -m._41 * s5 + m._43 * s2 - m._44 * s1;
  c[1][3] = m._31 * s5 - m._33 * s2 + m._34 * s1;
  c[2][0] = m._21 * c4 - m._22 * c2 + m._24 * c0;
  c[2][1] = -m._11 * c4 + m._12 * c2 - m._14 * c0;
  c[2][2] = m._41 * s4 - m._42 * s2 + m._44 * s0;
  c[2][3] = -m._31 * s4 + m._32 * s2 - m._34 * s0;
  c[3][0] = -m._21 * c3 + m._22 * c1 - m._23 * c0;
  c[3][1] = m._11 * c3 - m._12 * c1 + m._13 * c0;
  c[3][2] = -m._41 * s3 + m._42 * s1 - m._43 * s0;
  c[3][3] = m._31 * s3 - m._32 * s1 + m._33 * s0;
}
}  // namespace

FLOAT WINAPI D3DXMatrixfDeterminant(const D3DXMATRIX* m) {
  FLOAT c[4][4];
  Cofactors(*m, c);
  return m->_11 * c[0][0] + m->_12 * c[1][0] + m->_13 * c[2][0] + m->_14 * c[3][0];
}

D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m) {
  FLOAT c[4][4];
  Cofactors(*m, c);
  const FLOAT det = m->_11 * c[0][0] + m->_12 * c[1][0] + m->_13 * c[2][0] + m->_14 * c[3][0];
  if (determinant) *determinant = det;
  if (det == 0.0f) return nullptr;
  const FLOAT inv = 1.0f / det;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = c[i][j] * inv;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
  D3DXMatrixIdentity(out);
  out->_11 = sx, out->_22 = sy, out->_33 = sz;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
  D3DXMatrixIdentity(out);
  out->_41 = x, out->_42 = y, out->_43 = z;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT s = std::sin(angle), c = std::cos(angle);
  D3DXMatrixIdentity(out);
  out->_22 = c, out->_23 = s, out->_32 = -s, out->_33 = c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT s = std::sin(angle), c = std::cos(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c, out->_13 = -s, out->_31 = s, out->_33 = c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT s = std::sin(angle), c = std::cos(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c, out->_12 = s, out->_21 = -s, out->_22 = c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  const FLOAT s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
  D3DXMatrixIdentity(out);
  out->_11 = t * v.x * v.x + c, out->_12 = t * v.x * v.y + s * v.z, out->_13 = t * v.x * v.z - s * v.y;
  out->_21 = t * v.x * v.y - s * v.z, out->_22 = t * v.y * v.y + c, out->_23 = t * v.y * v.z + s * v.x;
  out->_31 = t * v.x * v.z + s * v.y, out->_32 = t * v.y * v.z - s * v.x, out->_33 = t * v.z * v.z + c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  const FLOAT x = q->x, y = q->y, z = q->z, w = q->w;
  D3DXMatrixIdentity(out);
  out->_11 = 1.0f - 2.0f * (y * y + z * z), out->_12 = 2.0f * (x * y + z * w), out->_13 = 2.0f * (x * z - y * w);
  out->_21 = 2.0f * (x * y - z * w), out->_22 = 1.0f - 2.0f * (x * x + z * z), out->_23 = 2.0f * (y * z + x * w);
  out->_31 = 2.0f * (x * z + y * w), out->_32 = 2.0f * (y * z - x * w), out->_33 = 1.0f - 2.0f * (x * x + y * y);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX r, p, y;
  D3DXMatrixRotationZ(&r, roll);
  D3DXMatrixRotationX(&p, pitch);
  D3DXMatrixRotationY(&y, yaw);
  D3DXMatrixMultiply(out, &r, &p);
  return D3DXMatrixMultiply(out, out, &y);
}

D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                            const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                            const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                            const D3DXVECTOR3* translation) {
  // M = Msc^-1 x Msr^-1 x Ms x Msr x Msc x Mrc^-1 x Mr x Mrc x Mt
  D3DXMATRIX m = Identity(), t;
  const D3DXVECTOR3 sc = scalingCenter ? *scalingCenter : D3DXVECTOR3(0, 0, 0);
  const D3DXVECTOR3 rc = rotationCenter ? *rotationCenter : D3DXVECTOR3(0, 0, 0);
  D3DXMATRIX sr = Identity(), srInverse = Identity();
  if (scalingRotation) {
    D3DXMatrixRotationQuaternion(&sr, scalingRotation);
    D3DXMatrixTranspose(&srInverse, &sr);  // a rotation's inverse is its transpose
  }
  D3DXMatrixTranslation(&t, -sc.x, -sc.y, -sc.z);
  D3DXMatrixMultiply(&m, &m, &t);
  D3DXMatrixMultiply(&m, &m, &srInverse);
  if (scaling) D3DXMatrixMultiply(&m, &m, D3DXMatrixScaling(&t, scaling->x, scaling->y, scaling->z));
  D3DXMatrixMultiply(&m, &m, &sr);
  D3DXMatrixMultiply(&m, &m, D3DXMatrixTranslation(&t, sc.x - rc.x, sc.y - rc.y, sc.z - rc.z));
  if (rotation) D3DXMatrixMultiply(&m, &m, D3DXMatrixRotationQuaternion(&t, rotation));
  D3DXMatrixMultiply(&m, &m, D3DXMatrixTranslation(&t, rc.x, rc.y, rc.z));
  if (translation) D3DXMatrixMultiply(&m, &m, D3DXMatrixTranslation(&t, translation->x, translation->y, translation->z));
  *out = m;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling, const D3DXVECTOR3* rotationCenter,
                                                  const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation) {
  const D3DXVECTOR3 s(scaling, scaling, scaling);
  return D3DXMatrixTransformation(out, nullptr, nullptr, &s, rotationCenter, rotation, translation);
}

namespace {
D3DXMATRIX* LookAt(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& zAxisUnnormalised,
                   const D3DXVECTOR3& up) {
  D3DXVECTOR3 z, x, y;
  D3DXVec3Normalize(&z, &zAxisUnnormalised);
  D3DXVec3Cross(&x, &up, &z);
  D3DXVec3Normalize(&x, &x);
  D3DXVec3Cross(&y, &z, &x);
  *out = D3DXMATRIX(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -D3DXVec3Dot(&x, &eye),
                    -D3DXVec3Dot(&y, &eye), -D3DXVec3Dot(&z, &eye), 1);
  return out;
}
}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up) {
  return LookAt(out, *eye, *eye - *at, *up);
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up) {
  return LookAt(out, *eye, *at - *eye, *up);
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  const FLOAT yScale = 1.0f / std::tan(fovy / 2.0f), xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  const FLOAT yScale = 1.0f / std::tan(fovy / 2.0f), xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                                    FLOAT zf) {
  *out = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (r - l), (t + b) / (t - b),
                    zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                                    FLOAT zf) {
  *out = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t),
                    zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf) {
  *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zn - zf), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf) {
  *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* out, const D3DXVECTOR4* light, const D3DXPLANE* plane) {
  // (P.L) I - P L: a point X goes to (P.L) X - (X.P) L, which lies on the plane.
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, plane);
  const FLOAT dot = p.a * light->x + p.b * light->y + p.c * light->z + p.d * light->w;
  const FLOAT pl[4] = {p.a, p.b, p.c, p.d}, l[4] = {light->x, light->y, light->z, light->w};
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = (i == j ? dot : 0.0f) - pl[i] * l[j];
  *out = r;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, plane);
  *out = D3DXMATRIX(1 - 2 * p.a * p.a, -2 * p.b * p.a, -2 * p.c * p.a, 0, -2 * p.a * p.b, 1 - 2 * p.b * p.b,
                    -2 * p.c * p.b, 0, -2 * p.a * p.c, -2 * p.b * p.c, 1 - 2 * p.c * p.c, 0, -2 * p.a * p.d,
                    -2 * p.b * p.d, -2 * p.c * p.d, 1);
  return out;
}

// ---- Quaternions -----------------------------------------------------------------------------------------------------

D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                              const D3DXQUATERNION* q2) {
  // The rotation of q1 followed by that of q2: the Hamilton product q2 q1.
  const D3DXQUATERNION r(q2->w * q1->x + q2->x * q1->w + q2->y * q1->z - q2->z * q1->y,
                         q2->w * q1->y - q2->x * q1->z + q2->y * q1->w + q2->z * q1->x,
                         q2->w * q1->z + q2->x * q1->y - q2->y * q1->x + q2->z * q1->w,
                         q2->w * q1->w - q2->x * q1->x - q2->y * q1->y - q2->z * q1->z);
  *out = r;
  return out;
}

void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle) {
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  if (angle) *angle = 2.0f * std::acos(q->w);
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  const FLOAT trace = m->_11 + m->_22 + m->_33 + 1.0f;
  D3DXQUATERNION q;
  if (trace > 1.0f) {
    const FLOAT s = 2.0f * std::sqrt(trace);
    q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    const FLOAT s = 2.0f * std::sqrt(1.0f + m->_11 - m->_22 - m->_33);
    q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 > m->_33) {
    const FLOAT s = 2.0f * std::sqrt(1.0f + m->_22 - m->_33 - m->_11);
    q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    const FLOAT s = 2.0f * std::sqrt(1.0f + m->_33 - m->_11 - m->_22);
    q = D3DXQUATERNION((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *out = q;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  const FLOAT s = std::sin(angle / 2.0f);
  *out = D3DXQUATERNION(s * v.x, s * v.y, s * v.z, std::cos(angle / 2.0f));
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  const FLOAT sy = std::sin(yaw / 2), cy = std::cos(yaw / 2), sp = std::sin(pitch / 2), cp = std::cos(pitch / 2);
  const FLOAT sr = std::sin(roll / 2), cr = std::cos(roll / 2);
  *out = D3DXQUATERNION(sy * cp * sr + cy * sp * cr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                        cy * cp * cr + sy * sp * sr);
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const FLOAT length = D3DXQuaternionLength(q);
  *out = length == 0.0f ? D3DXQUATERNION(0, 0, 0, 0) : *q / length;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const FLOAT norm = D3DXQuaternionLengthSq(q);
  *out = D3DXQUATERNION(-q->x / norm, -q->y / norm, -q->z / norm, q->w / norm);
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionLn(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  // For a unit quaternion (sin t * v, cos t): ln = (t * v, 0).
  const FLOAT w = q->w >= 1.0f ? 1.0f : (q->w <= -1.0f ? -1.0f : q->w);
  const FLOAT t = std::acos(w), s = std::sin(t);
  const FLOAT k = s == 0.0f ? 1.0f : t / s;
  *out = D3DXQUATERNION(k * q->x, k * q->y, k * q->z, 0.0f);
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionExp(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const FLOAT t = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z);
  const FLOAT k = t == 0.0f ? 1.0f : std::sin(t) / t;
  *out = D3DXQUATERNION(k * q->x, k * q->y, k * q->z, std::cos(t));
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2,
                                           FLOAT t) {
  // Takes the short way round: q2 flips sign when the two are more than 90 degrees apart.
  FLOAT dot = D3DXQuaternionDot(q1, q2);
  FLOAT sign = 1.0f;
  if (dot < 0.0f) dot = -dot, sign = -1.0f;
  FLOAT a = 1.0f - t, b = t;
  if (1.0f - dot > 0.001f) {
    const FLOAT theta = std::acos(dot), s = std::sin(theta);
    a = std::sin((1.0f - t) * theta) / s;
    b = std::sin(t * theta) / s;
  }
  b *= sign;
  *out = D3DXQUATERNION(a * q1->x + b * q2->x, a * q1->y + b * q2->y, a * q1->z + b * q2->z, a * q1->w + b * q2->w);
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionSquad(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* a,
                                           const D3DXQUATERNION* b, const D3DXQUATERNION* c, FLOAT t) {
  D3DXQUATERNION outer, inner;
  D3DXQuaternionSlerp(&outer, q1, c, t);
  D3DXQuaternionSlerp(&inner, a, b, t);
  return D3DXQuaternionSlerp(out, &outer, &inner, 2.0f * t * (1.0f - t));
}

D3DXQUATERNION* WINAPI D3DXQuaternionBaryCentric(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                                 const D3DXQUATERNION* q2, const D3DXQUATERNION* q3, FLOAT f, FLOAT g) {
  if (f + g == 0.0f) {
    *out = *q1;
    return out;
  }
  D3DXQUATERNION a, b;
  D3DXQuaternionSlerp(&a, q1, q2, f + g);
  D3DXQuaternionSlerp(&b, q1, q3, f + g);
  return D3DXQuaternionSlerp(out, &a, &b, g / (f + g));
}

// ---- Planes and colours ----------------------------------------------------------------------------------------------

D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
  const FLOAT length = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *out = length == 0.0f ? D3DXPLANE(0, 0, 0, 0) : D3DXPLANE(p->a / length, p->b / length, p->c / length, p->d / length);
  return out;
}

D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* v1,
                                           const D3DXVECTOR3* v2) {
  const D3DXVECTOR3 direction = *v2 - *v1;
  const FLOAT dot = D3DXPlaneDotNormal(p, &direction);
  if (dot == 0.0f) return nullptr;
  const FLOAT t = D3DXPlaneDotCoord(p, v1) / dot;
  *out = *v1 - t * direction;
  return out;
}

D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
  *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
  return out;
}

D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* p1, const D3DXVECTOR3* p2,
                                      const D3DXVECTOR3* p3) {
  const D3DXVECTOR3 e1 = *p2 - *p1, e2 = *p3 - *p1;
  D3DXVECTOR3 normal;
  D3DXVec3Cross(&normal, &e1, &e2);
  D3DXVec3Normalize(&normal, &normal);
  return D3DXPlaneFromPointNormal(out, p1, &normal);
}

D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m) {
  const D3DXVECTOR4 v(p->a, p->b, p->c, p->d);
  D3DXVECTOR4 r;
  D3DXVec4Transform(&r, &v, m);
  *out = D3DXPLANE(r.x, r.y, r.z, r.w);
  return out;
}

D3DXCOLOR* WINAPI D3DXColorAdjustSaturation(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s) {
  const FLOAT grey = c->r * 0.2125f + c->g * 0.7154f + c->b * 0.0721f;
  *out = D3DXCOLOR(grey + s * (c->r - grey), grey + s * (c->g - grey), grey + s * (c->b - grey), c->a);
  return out;
}

D3DXCOLOR* WINAPI D3DXColorAdjustContrast(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s) {
  *out = D3DXCOLOR(0.5f + s * (c->r - 0.5f), 0.5f + s * (c->g - 0.5f), 0.5f + s * (c->b - 0.5f), c->a);
  return out;
}

FLOAT WINAPI D3DXFresnelTerm(FLOAT cosTheta, FLOAT refractionIndex) {
  const FLOAT g = std::sqrt(refractionIndex * refractionIndex + cosTheta * cosTheta - 1.0f);
  const FLOAT sum = g + cosTheta, difference = g - cosTheta;
  const FLOAT a = (cosTheta * sum - 1.0f) / (cosTheta * difference + 1.0f);
  return 0.5f * (difference * difference) / (sum * sum) * (1.0f + a * a);
}
