// The D3DX math calls whose results the reference implementation gave: each
// result goes to `row` under a name. Shared by math_probe.cpp (which prints
// them, on the reference and on platform/d3dx) and D3DXMathTest.cpp (which
// compares them with the reference's numbers).
#pragma once

#ifdef D3D8_REFERENCE
#include <d3dx9math.h>
typedef D3DVIEWPORT9 ProbeViewport;
#define D3DXMatrixfDeterminant D3DXMatrixDeterminant
#else
#include "d3dx8.h"
typedef D3DVIEWPORT8 ProbeViewport;
#endif

typedef void (*ProbeRow)(const char* name, const float* values, int count);

inline void RunMathProbe(ProbeRow Row) {
  auto M = [&](const char* name, const D3DXMATRIX& m) { Row(name, &m._11, 16); };
  auto V3 = [&](const char* name, const D3DXVECTOR3& v) { Row(name, &v.x, 3); };
  auto V4 = [&](const char* name, const D3DXVECTOR4& v) { Row(name, &v.x, 4); };
  auto Q = [&](const char* name, const D3DXQUATERNION& q) { Row(name, &q.x, 4); };
  auto P = [&](const char* name, const D3DXPLANE& p) { Row(name, &p.a, 4); };
  auto F = [&](const char* name, float f) { Row(name, &f, 1); };

  D3DXMATRIX m, a, b;
  D3DXVECTOR3 v;
  D3DXVECTOR4 v4;
  D3DXQUATERNION q;
  D3DXPLANE p;
  const D3DXVECTOR3 eye(1, 2, -5), at(0.5f, -1, 3), up(0, 1, 0), axis(1, 2, 3), zero(0, 0, 0);
  const D3DXVECTOR3 p0(1, 0.5f, 2), p1(-3, 4, 1.5f), p2(2, -2, -1), p3(5, 1, 0.25f);

  M("PerspectiveFovLH", *D3DXMatrixPerspectiveFovLH(&m, 0.785398f, 1.3333f, 0.1f, 1000.0f));
  M("PerspectiveFovRH", *D3DXMatrixPerspectiveFovRH(&m, 1.2f, 0.75f, 2.0f, 50.0f));
  M("PerspectiveLH", *D3DXMatrixPerspectiveLH(&m, 4.0f, 3.0f, 1.0f, 100.0f));
  M("PerspectiveOffCenterLH", *D3DXMatrixPerspectiveOffCenterLH(&m, -1.0f, 3.0f, -2.0f, 1.0f, 1.0f, 20.0f));
  M("OrthoLH", *D3DXMatrixOrthoLH(&m, 640.0f, 480.0f, 0.0f, 1.0f));
  M("OrthoOffCenterLH", *D3DXMatrixOrthoOffCenterLH(&m, 0.0f, 640.0f, 480.0f, 0.0f, -1.0f, 1.0f));
  M("OrthoOffCenterRH", *D3DXMatrixOrthoOffCenterRH(&m, -2.0f, 6.0f, -1.0f, 3.0f, 0.5f, 9.0f));
  M("LookAtLH", *D3DXMatrixLookAtLH(&m, &eye, &at, &up));
  M("LookAtRH", *D3DXMatrixLookAtRH(&m, &eye, &at, &up));
  M("RotationX", *D3DXMatrixRotationX(&m, 0.7f));
  M("RotationY", *D3DXMatrixRotationY(&m, -1.3f));
  M("RotationZ", *D3DXMatrixRotationZ(&m, 2.5f));
  M("RotationAxis", *D3DXMatrixRotationAxis(&m, &axis, 0.9f));
  M("RotationYawPitchRoll", *D3DXMatrixRotationYawPitchRoll(&m, 0.3f, -0.6f, 1.1f));
  q = D3DXQUATERNION(0.1f, -0.4f, 0.3f, 0.8f);
  M("RotationQuaternion", *D3DXMatrixRotationQuaternion(&m, &q));
  M("Scaling", *D3DXMatrixScaling(&m, 2.0f, -3.0f, 0.5f));
  M("Translation", *D3DXMatrixTranslation(&m, 4.0f, -5.0f, 6.5f));
  {
    // As a texture transform: scaling (ku, kv, 0) about no centre, rotation
    // about (cu, cv, 0) by a quaternion about z, then a translation.
    const D3DXVECTOR3 scaling(2.0f, 0.5f, 0.0f), centre(0.5f, 0.25f, 0.0f), move(0.125f, -0.375f, 0.0f);
    const D3DXQUATERNION rz(0.0f, 0.0f, 0.38268343f, 0.92387953f);
    M("Transformation", *D3DXMatrixTransformation(&m, nullptr, nullptr, &scaling, &centre, &rz, &move));
    const D3DXVECTOR3 sc(1, 2, 3), sc2(3, 1, 2);
    const D3DXQUATERNION sr(0.2f, 0.4f, -0.1f, 0.888819f);
    M("TransformationFull", *D3DXMatrixTransformation(&m, &sc, &sr, &sc2, &eye, &rz, &at));
    M("AffineTransformation", *D3DXMatrixAffineTransformation(&m, 1.5f, &centre, &rz, &move));
  }
  p = D3DXPLANE(0, 0, 1, 0);
  M("ReflectZ", *D3DXMatrixReflect(&m, &p));
  p = D3DXPLANE(1, 2, -2, 3);
  M("Reflect", *D3DXMatrixReflect(&m, &p));
  v4 = D3DXVECTOR4(1, 4, -2, 1);
  p = D3DXPLANE(0, 1, 0, 0.5f);
  M("ShadowPoint", *D3DXMatrixShadow(&m, &v4, &p));
  v4 = D3DXVECTOR4(0.3f, -1, 0.2f, 0);
  M("ShadowDirectional", *D3DXMatrixShadow(&m, &v4, &p));

  a = D3DXMATRIX(1, 2, 3, 4, -2, 1, 0.5f, 3, 0, 4, -1, 2, 5, -3, 2, 1);
  b = D3DXMATRIX(0.5f, 0, 1, -1, 2, 3, -2, 0, 1, 1, 1, 1, -4, 2, 0, 3);
  M("Multiply", *D3DXMatrixMultiply(&m, &a, &b));
  M("MultiplyTranspose", *D3DXMatrixMultiplyTranspose(&m, &a, &b));
  M("Transpose", *D3DXMatrixTranspose(&m, &a));
  float det = 0;
  M("Inverse", *D3DXMatrixInverse(&m, &det, &a));
  F("InverseDeterminant", det);
  F("fDeterminant", D3DXMatrixfDeterminant(&b));
  D3DXMatrixLookAtLH(&b, &eye, &at, &up);
  M("InverseView", *D3DXMatrixInverse(&m, nullptr, &b));

  D3DXMatrixPerspectiveFovLH(&b, 0.785398f, 1.3333f, 0.1f, 1000.0f);
  D3DXMatrixMultiply(&m, &a, &b);
  V3("Vec3TransformCoord", *D3DXVec3TransformCoord(&v, &p1, &m));
  V3("Vec3TransformNormal", *D3DXVec3TransformNormal(&v, &p1, &a));
  V4("Vec3Transform", *D3DXVec3Transform(&v4, &p1, &a));
  V3("Vec3Normalize", *D3DXVec3Normalize(&v, &p1));
  V3("Vec3NormalizeZero", *D3DXVec3Normalize(&v, &zero));
  V3("Vec3CatmullRom0", *D3DXVec3CatmullRom(&v, &p0, &p1, &p2, &p3, 0.0f));
  V3("Vec3CatmullRom035", *D3DXVec3CatmullRom(&v, &p0, &p1, &p2, &p3, 0.35f));
  V3("Vec3CatmullRom1", *D3DXVec3CatmullRom(&v, &p0, &p1, &p2, &p3, 1.0f));
  V3("Vec3CatmullRom13", *D3DXVec3CatmullRom(&v, &p0, &p1, &p2, &p3, 1.3f));
  V3("Vec3Hermite", *D3DXVec3Hermite(&v, &p0, &p1, &p2, &p3, 0.6f));
  V3("Vec3BaryCentric", *D3DXVec3BaryCentric(&v, &p0, &p1, &p2, 0.2f, 0.7f));
  {
    ProbeViewport vp = {10, 20, 640, 480, 0.0f, 1.0f};
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixTranslation(&a, 0.5f, 0, 0);
    V3("Vec3Project", *D3DXVec3Project(&v, &p0, &vp, &b, &view, &a));
    const D3DXVECTOR3 screen(300, 200, 0.9f);
    V3("Vec3Unproject", *D3DXVec3Unproject(&v, &screen, &vp, &b, &view, &a));
  }
  {
    const D3DXVECTOR4 u(1, 2, 3, 4), w(-1, 0.5f, 2, 0), x(3, -2, 1, 1);
    V4("Vec4Cross", *D3DXVec4Cross(&v4, &u, &w, &x));
  }

  V4("PlaneFromPoints", *(D3DXVECTOR4*)D3DXPlaneFromPoints(&p, &p0, &p1, &p2));
  P("PlaneFromPointNormal", *D3DXPlaneFromPointNormal(&p, &p0, &axis));
  p = D3DXPLANE(1, 2, -2, 3);
  P("PlaneNormalize", *D3DXPlaneNormalize(&p, &p));
  V3("PlaneIntersectLine", *D3DXPlaneIntersectLine(&v, &p, &p1, &p2));
  {
    const D3DXVECTOR3 along(2, 1, 2);  // perpendicular to the plane's normal
    const float hit = D3DXPlaneIntersectLine(&v, &p, &zero, &along) ? 1.0f : 0.0f;
    F("PlaneIntersectParallelHits", hit);
  }
  D3DXMatrixRotationYawPitchRoll(&m, 0.3f, -0.6f, 1.1f);
  P("PlaneTransform", *D3DXPlaneTransform(&p, &p, &m));

  Q("QuaternionRotationAxis", *D3DXQuaternionRotationAxis(&q, &axis, 0.9f));
  Q("QuaternionRotationYawPitchRoll", *D3DXQuaternionRotationYawPitchRoll(&q, 0.3f, -0.6f, 1.1f));
  D3DXMatrixRotationAxis(&m, &axis, 2.9f);
  Q("QuaternionRotationMatrix", *D3DXQuaternionRotationMatrix(&q, &m));
  D3DXMatrixRotationYawPitchRoll(&m, 2.0f, 1.0f, -2.5f);
  Q("QuaternionRotationMatrix2", *D3DXQuaternionRotationMatrix(&q, &m));
  {
    const D3DXQUATERNION q1(0.1f, -0.4f, 0.3f, 0.8f), q2(-0.5f, 0.2f, 0.6f, 0.3f), q3(0.7f, 0.1f, -0.1f, 0.2f),
        q4(0.2f, 0.2f, 0.2f, -0.9f);
    Q("QuaternionMultiply", *D3DXQuaternionMultiply(&q, &q1, &q2));
    Q("QuaternionNormalize", *D3DXQuaternionNormalize(&q, &q2));
    Q("QuaternionInverse", *D3DXQuaternionInverse(&q, &q2));
    D3DXQUATERNION n1, n2, n3, n4;
    D3DXQuaternionNormalize(&n1, &q1);
    D3DXQuaternionNormalize(&n2, &q2);
    D3DXQuaternionNormalize(&n3, &q3);
    D3DXQuaternionNormalize(&n4, &q4);
    Q("QuaternionLn", *D3DXQuaternionLn(&q, &n1));
    Q("QuaternionExp", *D3DXQuaternionExp(&q, &q3));
    Q("QuaternionSlerp", *D3DXQuaternionSlerp(&q, &n1, &n2, 0.3f));
    Q("QuaternionSlerpShortWay", *D3DXQuaternionSlerp(&q, &n1, &n4, 0.6f));
    Q("QuaternionSquad", *D3DXQuaternionSquad(&q, &n1, &n2, &n3, &n4, 0.4f));
    Q("QuaternionBaryCentric", *D3DXQuaternionBaryCentric(&q, &n1, &n2, &n3, 0.3f, 0.5f));
    D3DXVECTOR3 axisOut;
    float angle;
    D3DXQuaternionToAxisAngle(&n1, &axisOut, &angle);
    V3("QuaternionToAxisAngleAxis", axisOut);
    F("QuaternionToAxisAngleAngle", angle);
  }
  {
    D3DXCOLOR c(0.8f, 0.3f, 0.1f, 0.6f), o;
    D3DXColorAdjustSaturation(&o, &c, 0.4f);
    Row("ColorAdjustSaturation", &o.r, 4);
    D3DXColorAdjustContrast(&o, &c, 1.7f);
    Row("ColorAdjustContrast", &o.r, 4);
  }
  F("FresnelTerm", D3DXFresnelTerm(0.6f, 1.33f));
}
