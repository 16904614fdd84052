#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "d3dx8.h"
#include "probes/math_probe.h"

namespace {

std::map<std::string, std::vector<float>> g_results;

void Collect(const char* name, const float* values, int count) {
  g_results[name] = std::vector<float>(values, values + count);
}

// The reference implementation's output of probes/math_probe.cpp.
const struct {
  const char* name;
  std::vector<float> values;
} kReference[] = {
      {"PerspectiveFovLH", {1.81070578f, 0.0f, 0.0f, 0.0f, 0.0f, 2.41421413f, 0.0f, 0.0f, 0.0f, 0.0f, 1.00010002f, 1.0f, 0.0f, 0.0f, -0.10001f, 0.0f}},
      {"PerspectiveFovRH", {1.94892776f, 0.0f, 0.0f, 0.0f, 0.0f, 1.46169579f, 0.0f, 0.0f, 0.0f, 0.0f, -1.04166663f, -1.0f, 0.0f, 0.0f, -2.08333325f, 0.0f}},
      {"PerspectiveLH", {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.666666687f, 0.0f, 0.0f, 0.0f, 0.0f, 1.01010096f, 1.0f, 0.0f, 0.0f, -1.01010096f, 0.0f}},
      {"PerspectiveOffCenterLH", {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.666666687f, 0.0f, 0.0f, -0.5f, 0.333333313f, 1.05263162f, 1.0f, 0.0f, 0.0f, -1.05263162f, 0.0f}},
      {"OrthoLH", {0.00312500005f, 0.0f, 0.0f, 0.0f, 0.0f, 0.00416666688f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -0.0f, 1.0f}},
      {"OrthoOffCenterLH", {0.00312500005f, 0.0f, 0.0f, 0.0f, 0.0f, -0.00416666688f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, -1.0f, 1.0f, 0.5f, 1.0f}},
      {"OrthoOffCenterRH", {0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.117647059f, 0.0f, -0.5f, -0.5f, -0.0588235296f, 1.0f}},
      {"LookAtLH", {0.998052597f, -0.0218650717f, -0.0584206246f, 0.0f, -0.0f, 0.936553895f, -0.35052374f, 0.0f, 0.0623782873f, 0.349841148f, 0.934729993f, 0.0f, -0.68616116f, -0.102036953f, 5.43311787f, 1.0f}},
      {"LookAtRH", {-0.998052597f, -0.0218650717f, 0.0584206246f, 0.0f, 0.0f, 0.936553895f, 0.35052374f, 0.0f, -0.0623782873f, 0.349841148f, -0.934729993f, 0.0f, 0.68616116f, -0.102036953f, -5.43311787f, 1.0f}},
      {"RotationX", {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.764842212f, 0.64421767f, 0.0f, 0.0f, -0.64421767f, 0.764842212f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
      {"RotationY", {0.267498881f, 0.0f, 0.963558197f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.963558197f, 0.0f, 0.267498881f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
      {"RotationZ", {-0.801143587f, 0.598472118f, 0.0f, 0.0f, -0.598472118f, -0.801143587f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
      {"RotationAxis", {0.648637831f, 0.682114422f, -0.337622285f, 0.0f, -0.574003041f, 0.729721427f, 0.371520042f, 0.0f, 0.499789417f, -0.0471857935f, 0.864860654f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
      {"RotationYawPitchRoll", {0.28462714f, 0.735545218f, -0.614785135f, 0.0f, -0.927091479f, 0.374368995f, 0.0186893791f, 0.0f, 0.243903369f, 0.564642489f, 0.788473248f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
      {"RotationQuaternion", {0.5f, 0.400000006f, 0.700000048f, 0.0f, -0.560000002f, 0.800000012f, -0.0799999982f, 0.0f, -0.580000043f, -0.400000036f, 0.659999967f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
      {"Scaling", {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, -3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
      {"Translation", {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 4.0f, -5.0f, 6.5f, 1.0f}},
      {"Transformation", {1.41421366f, 1.41421354f, 0.0f, 0.0f, -0.353553385f, 0.353553414f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.448223293f, -0.655330062f, 0.0f, 1.0f}},
      {"TransformationFull", {1.8648001f, 1.41831708f, -0.58875984f, 0.0f, -1.06492138f, 0.618438661f, -0.234633535f, 0.0f, -0.250405133f, -0.582227051f, 2.48816729f, 0.0f, 2.516258f, 0.0914868116f, -0.40647459f, 1.0f}},
      {"AffineTransformation", {1.06066024f, 1.06066012f, 0.0f, 0.0f, -1.06066012f, 1.06066024f, 0.0f, 0.0f, 0.0f, 0.0f, 1.5f, 0.0f, 0.448223293f, -0.655330062f, 0.0f, 1.0f}},
      {"ReflectZ", {1.0f, -0.0f, -0.0f, 0.0f, -0.0f, 1.0f, -0.0f, 0.0f, -0.0f, -0.0f, -1.0f, 0.0f, -0.0f, -0.0f, -0.0f, 1.0f}},
      {"Reflect", {0.777777791f, -0.444444478f, 0.444444478f, 0.0f, -0.444444478f, 0.111111045f, 0.888888955f, 0.0f, 0.444444478f, 0.888888955f, 0.111111045f, 0.0f, -0.666666687f, -1.33333337f, 1.33333337f, 1.0f}},
      {"ShadowPoint", {4.5f, -0.0f, 0.0f, -0.0f, -1.0f, 0.5f, 2.0f, -1.0f, -0.0f, -0.0f, 4.5f, -0.0f, -0.5f, -2.0f, 1.0f, 4.0f}},
      {"ShadowDirectional", {-1.0f, 0.0f, -0.0f, -0.0f, -0.300000012f, 0.0f, -0.200000003f, -0.0f, -0.0f, 0.0f, -1.0f, -0.0f, -0.150000006f, 0.5f, -0.100000001f, -1.0f}},
      {"Multiply", {-8.5f, 17.0f, 0.0f, 14.0f, -10.5f, 9.5f, -3.5f, 11.5f, -1.0f, 15.0f, -9.0f, 5.0f, -5.5f, -5.0f, 13.0f, 0.0f}},
      {"MultiplyTranspose", {-8.5f, -10.5f, -1.0f, -5.5f, 17.0f, 9.5f, 15.0f, -5.0f, 0.0f, -3.5f, -9.0f, 13.0f, 14.0f, 11.5f, 5.0f, 0.0f}},
      {"Transpose", {1.0f, -2.0f, 0.0f, 5.0f, 2.0f, 1.0f, 4.0f, -3.0f, 3.0f, 0.5f, -1.0f, 2.0f, 4.0f, 3.0f, 2.0f, 1.0f}},
      {"Inverse", {-0.0303030293f, -0.121212117f, 0.163636357f, 0.157575756f, 0.181818172f, -0.272727251f, 0.118181817f, -0.145454541f, 0.424242407f, -0.303030282f, -0.290909082f, -0.206060603f, -0.151515141f, 0.393939376f, 0.118181817f, 0.187878788f}},
      {"InverseDeterminant", {-165.0f}},
      {"fDeterminant", {-41.5f}},
      {"InverseView", {0.998052537f, 0.0f, 0.0623782836f, -0.0f, -0.021865068f, 0.936553776f, 0.349841088f, 0.0f, -0.0584206209f, -0.35052374f, 0.934729934f, 0.0f, 0.999999881f, 1.99999976f, -4.99999952f, 1.0f}},
      {"Vec3TransformCoord", {1.67142057f, -0.371417552f, 1.06164467f}},
      {"Vec3TransformNormal", {-11.0f, 4.0f, -8.5f}},
      {"Vec3Transform", {-6.0f, 1.0f, -6.5f, 4.0f}},
      {"Vec3Normalize", {-0.574695766f, 0.766261041f, 0.287347883f}},
      {"Vec3NormalizeZero", {0.0f, 0.0f, 0.0f}},
      {"Vec3CatmullRom0", {-3.0f, 4.0f, 1.5f}},
      {"Vec3CatmullRom035", {-1.83581257f, 2.24409366f, 0.623578191f}},
      {"Vec3CatmullRom1", {2.0f, -2.0f, -1.0f}},
      {"Vec3CatmullRom13", {2.46650124f, -0.962749481f, -0.682374477f}},
      {"Vec3Hermite", {0.639999926f, -0.879999936f, 0.164000049f}},
      {"Vec3BaryCentric", {0.899999976f, -0.549999952f, -0.199999928f}},
      {"Vec3Project", {407.013916f, 174.967194f, 0.985893369f}},
      {"Vec3Unproject", {0.387741953f, 1.74668515f, -4.03314257f}},
      {"Vec4Cross", {20.5f, 23.0f, 4.5f, -20.0f}},
      {"PlaneFromPoints", {-0.640479147f, -0.681360781f, 0.354307622f, 0.272544324f}},
      {"PlaneFromPointNormal", {1.0f, 2.0f, 3.0f, -8.0f}},
      {"PlaneNormalize", {0.333333343f, 0.666666687f, -0.666666687f, 1.0f}},
      {"PlaneIntersectLine", {9.50000381f, -11.0000038f, -4.75000191f}},
      {"PlaneIntersectParallelHits", {0.0f}},
      {"PlaneTransform", {-0.685787559f, 0.118332744f, -0.718117595f, 1.0f}},
      {"QuaternionRotationAxis", {0.11624942f, 0.232498839f, 0.348748267f, 0.90044713f}},
      {"QuaternionRotationYawPitchRoll", {-0.174488455f, 0.274439752f, 0.531384349f, 0.782219529f}},
      {"QuaternionRotationMatrix", {0.265313715f, 0.530627429f, 0.795941114f, 0.120502718f}},
      {"QuaternionRotationMatrix2", {0.619107962f, -0.478673011f, 0.577178597f, 0.23332873f}},
      {"QuaternionMultiply", {-0.0699999928f, 0.25f, 0.75f, 0.190000027f}},
      {"QuaternionNormalize", {-0.58123821f, 0.232495278f, 0.697485864f, 0.348742932f}},
      {"QuaternionInverse", {0.67567569f, -0.270270258f, -0.810810804f, 0.405405402f}},
      {"QuaternionLn", {0.111286201f, -0.445144802f, 0.333858609f, 0.0f}},
      {"QuaternionExp", {0.641998947f, 0.0917141363f, -0.0917141363f, 0.755654931f}},
      {"QuaternionSlerp", {-0.135994673f, -0.249324188f, 0.517536044f, 0.807155073f}},
      {"QuaternionSlerpShortWay", {-0.0856650174f, -0.310187519f, 0.00414396822f, 0.946798801f}},
      {"QuaternionSquad", {-0.546869695f, -0.181237131f, 0.416473567f, 0.703303993f}},
      {"QuaternionBaryCentric", {-0.920276344f, 0.0431086943f, 0.375166237f, -0.102388799f}},
      {"QuaternionToAxisAngleAxis", {0.105409257f, -0.421637028f, 0.316227764f}},
      {"QuaternionToAxisAngleAngle", {1.13490093f}},
      {"ColorAdjustSaturation", {0.555097997f, 0.355098009f, 0.275097996f, 0.600000024f}},
      {"ColorAdjustContrast", {1.00999999f, 0.159999996f, -0.180000007f, 0.600000024f}},
      {"FresnelTerm", {0.0386961624f}},
};

D3DXMATRIX Rows(std::initializer_list<float> values) { return D3DXMATRIX(std::vector<float>(values).data()); }

void ExpectMatrixNear(const D3DXMATRIX& got, const D3DXMATRIX& want, float tolerance, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i / 4][i % 4], want.m[i / 4][i % 4], tolerance) << what << " [" << i << "]";
}

}  // namespace

// Every math function against the reference's numbers. Single precision with
// a different order of operations leaves a few units in the last place.
TEST(D3DXMathTest, MatchesTheReferenceImplementation) {
  g_results.clear();
  RunMathProbe(Collect);
  ASSERT_EQ(g_results.size(), std::size(kReference));
  for (const auto& row : kReference) {
    const auto found = g_results.find(row.name);
    ASSERT_NE(found, g_results.end()) << row.name;
    ASSERT_EQ(found->second.size(), row.values.size()) << row.name;
    for (size_t i = 0; i < row.values.size(); ++i)
      EXPECT_NEAR(found->second[i], row.values[i], 4e-6f * std::max(1.0f, std::fabs(row.values[i])))
          << row.name << " [" << i << "]";
  }
}

TEST(D3DXMathTest, OutputMayAliasAnInput) {
  D3DXMATRIX a = Rows({1, 2, 3, 4, -2, 1, 0.5f, 3, 0, 4, -1, 2, 5, -3, 2, 1}), b, expected;
  D3DXMatrixRotationYawPitchRoll(&b, 0.3f, -0.6f, 1.1f);
  D3DXMatrixMultiply(&expected, &a, &b);
  D3DXMATRIX aliased = a;
  D3DXMatrixMultiply(&aliased, &aliased, &b);
  EXPECT_EQ(aliased, expected);
  D3DXMatrixInverse(&expected, nullptr, &a);
  aliased = a;
  D3DXMatrixInverse(&aliased, nullptr, &aliased);
  EXPECT_EQ(aliased, expected);
  D3DXVECTOR3 v(1, 2, 3), w;
  D3DXVec3TransformCoord(&w, &v, &b);
  D3DXVec3TransformCoord(&v, &v, &b);
  EXPECT_EQ(v, w);
  D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
  D3DXVec3Cross(&x, &x, &y);
  EXPECT_EQ(x, D3DXVECTOR3(0, 0, 1));
}

TEST(D3DXMathTest, SingularAndDegenerateInputs) {
  D3DXMATRIX singular = Rows({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 3, 3, 3, 3}), out;
  D3DXMatrixIdentity(&out);
  float det = 7;
  EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
  EXPECT_EQ(det, 0.0f);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&out)) << "a failed inverse leaves the output alone";
  const D3DXPLANE plane(0, 0, 1, -2);
  const D3DXVECTOR3 a(0, 0, 0), b(1, 1, 0);
  D3DXVECTOR3 hit(9, 9, 9);
  EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &plane, &a, &b), nullptr);
  EXPECT_EQ(hit, D3DXVECTOR3(9, 9, 9));
  const D3DXVECTOR3 c(0, 0, 5);
  ASSERT_NE(D3DXPlaneIntersectLine(&hit, &plane, &a, &c), nullptr);
  EXPECT_EQ(hit, D3DXVECTOR3(0, 0, 2));
}

// Conventions other code builds on: row vectors, left-handed rotations.
TEST(D3DXMathTest, RowVectorConventions) {
  D3DXMATRIX rx, s;
  // RotationX(-pi/2) with its third column negated exchanges y and z.
  D3DXMatrixRotationX(&rx, -D3DX_PI / 2);
  for (int r = 0; r < 4; ++r) rx.m[r][2] = -rx.m[r][2];
  ExpectMatrixNear(rx, Rows({1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}), 1e-6f, "swap y and z");
  // Translation lives in the fourth row; a point picks it up, a normal does not.
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 1, 2, 3);
  const D3DXVECTOR3 p(1, 1, 1);
  D3DXVECTOR3 q;
  EXPECT_EQ(*D3DXVec3TransformCoord(&q, &p, &t), D3DXVECTOR3(2, 3, 4));
  EXPECT_EQ(*D3DXVec3TransformNormal(&q, &p, &t), p);
  // The left factor of a product applies first: scale, then translate.
  D3DXMatrixScaling(&s, 2, 2, 2);
  const D3DXMATRIX st = s * t;
  EXPECT_EQ(*D3DXVec3TransformCoord(&q, &p, &st), D3DXVECTOR3(3, 4, 5));
  // Positive angles turn +x towards +y about z, seen from +z in a left-handed frame.
  D3DXMATRIX rz;
  D3DXMatrixRotationZ(&rz, D3DX_PI / 2);
  const D3DXVECTOR3 xAxis(1, 0, 0);
  D3DXVec3TransformNormal(&q, &xAxis, &rz);
  EXPECT_NEAR(q.x, 0, 1e-6);
  EXPECT_NEAR(q.y, 1, 1e-6);
  // A quaternion and the matrix it makes agree with RotationAxis.
  D3DXQUATERNION quat;
  const D3DXVECTOR3 axis(1, 2, 3);
  D3DXMATRIX fromQuat, fromAxis;
  D3DXMatrixRotationQuaternion(&fromQuat, D3DXQuaternionRotationAxis(&quat, &axis, 0.9f));
  D3DXMatrixRotationAxis(&fromAxis, &axis, 0.9f);
  ExpectMatrixNear(fromQuat, fromAxis, 1e-6f, "quaternion vs axis");
}

TEST(D3DXMathTest, HelperClassOperators) {
  const D3DXVECTOR3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(a + b, D3DXVECTOR3(5, 7, 9));
  EXPECT_EQ(b - a, D3DXVECTOR3(3, 3, 3));
  EXPECT_EQ(2.0f * a, D3DXVECTOR3(2, 4, 6));
  EXPECT_EQ(b / 2.0f, D3DXVECTOR3(2, 2.5f, 3));
  EXPECT_EQ(-a, D3DXVECTOR3(-1, -2, -3));
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, 2, 3, 4);
  D3DXMATRIX product = m;
  product *= m;
  EXPECT_EQ(product(2, 2), 16.0f);
  EXPECT_EQ((m + m)(1, 1), 6.0f);
  const D3DXQUATERNION q1(0, 0, std::sin(0.25f), std::cos(0.25f));
  D3DXQUATERNION twice = q1 * q1, expected;
  D3DXQuaternionMultiply(&expected, &q1, &q1);
  EXPECT_EQ(twice, expected);
  // Colours round each channel to 8 bits and saturate.
  EXPECT_EQ(DWORD(D3DXCOLOR(1.5f, 0.5f, -1.0f, 1.0f)), 0xFFFF8000u);
  const D3DXCOLOR c(0x80FF4000u);
  EXPECT_FLOAT_EQ(c.a, 128 / 255.0f);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_FLOAT_EQ(c.g, 64 / 255.0f);
  EXPECT_EQ(DWORD(c), 0x80FF4000u);
}
