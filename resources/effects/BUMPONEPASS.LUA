-- BumpOnePassVS, BumpOnePassPS: the per-pixel lit, bump-mapped surface of
-- BumpVS and BumpPS with the ambient base and two lights in one pass
-- (vs.1.1 and ps.1.4), for meshes whose maps use any texture-coordinate sets.
-- What the base pass and the two added light passes leave in the frame
-- buffer, sat(base + L1 + L2), is computed at once: every term is at least
-- 0, so one saturation at the end gives what saturating after each pass gave.
-- A light that is not on has zero colours and adds nothing.
--
-- With Caustic the pass also multiplies its colour by twice the caustic
-- texture (stage 5) projected from above, as the caustic's multiply pass
-- over the finished surface did. Its coordinates take the place of the bump
-- map's, which then reads the diffuse map's: the two must use the same set.
--
-- Vertex shader constants the effect file binds:
--   c0-c3   world-view-projection matrix (transposed)
--   c4-c7   world matrix (transposed)
--   c8      light 1 position, world space;  c20 light 2 position
--   c9      eye position, world space
--   c10     light 1 attenuation (see BumpVS); c21 light 2 attenuation
--   c11-c13 inverse world matrix, its rows used as the 3x3 normal transform
--   c15     (0.5, 0.5, 0.5, 0.25): bias and scale
--   c16-c19 the diffuse texture transform; c18.xy is its translation
--   c22     light 1 specular colour;  c23 light 2 specular colour
--   c24-c27 with Caustic: world position to caustic texture coordinates
--           (transposed; rows c24 and c25 give u and v)
--   c28     (0, 1, -1, 0)
-- Outputs: oT0 the diffuse coordinates, oT1 the bump coordinates (with
-- Caustic the caustic's), oT2 and oT3 the half vectors of lights 1 and 2
-- in tangent space, oT4 and oT5 each light's specular colour times its
-- attenuation A (0.25 / a inside the range, clamped to 0..1), oD0 and oD1
-- each light's tangent-space light vector biased into 0..1 with A in w.
-- The specular colours are clamped to -1..1 as pixel shader constants are.
--
-- Pixel shader constants: c0, c1 light 1 ambient and diffuse; c3, c4
-- light 2 ambient and diffuse; c6 the ambient colour of the base pass.
-- Phase 1 raises both highlights as BumpPS does and sums them weighted,
-- P = 4 (A1 c22 s1 + A2 c23 s2); phase 2 adds the diffuse light:
-- sat(t0 (c6 + 4 (A1 D1 + A2 D2)) + P), Dn = ambient + sat(l . n) diffuse.

local function Register(Type, Number, Semantics)
  return string.format('<Register Type="%s" Number="%i" Semantics="%s"/> \n', Type, Number, Semantics)
end

-- The light at position constant p, attenuation constant a and specular
-- colour constant s: half vector to oTh, the biased light vector and A to
-- oDc, the weighted specular colour to oTw. r0, r1, r2 hold T, B, N, r3
-- the world position, r9 the tangent-space eye vector.
local function Light(p, a, s, h, c, w)
  return string.format('add r4, c%i, -r3\n', p) ..
    'dp3 r5, r4, r4\n' ..
    'rsq r6, r5.x\n' ..
    'mul r4, r4, r6\n' ..
    'dp3 r7.x, r4, r0\n' ..
    'dp3 r7.y, r4, r1\n' ..
    'dp3 r7.z, r4, r2\n' ..
    'add r10.xyz, r7, r9\n' ..
    'dp3 r10.w, r10, r10\n' ..
    'rsq r10.w, r10.w\n' ..
    string.format('mul oT%i.xyz, r10, r10.w\n', h) ..
    'dst r11, r5, r6\n' ..
    string.format('dp3 r11.x, r11, c%i\n', a) ..
    'rcp r11.x, r11.x\n' ..
    string.format('slt r11.y, r11.y, c%i.w\n', a) ..
    'mul r11.x, r11.x, r11.y\n' ..
    'mul r11.x, r11.x, c15.w\n' ..
    'max r11.x, r11.x, c28.x\n' ..
    'min r11.x, r11.x, c28.y\n' ..
    string.format('mad oD%i.xyz, r7, c15, c15\n', c) ..
    string.format('mov oD%i.w, r11.x\n', c) ..
    string.format('mov r4, c%i\n', s) ..
    'max r4, r4, c28.z\n' ..
    'min r4, r4, c28.y\n' ..
    string.format('mul oT%i.xyz, r4, r11.x\n', w)
end

function BumpOnePassVS(DiffuseTexCoordIndex, BumpTexCoordIndex, Caustic)
  local M = math.max(DiffuseTexCoordIndex, BumpTexCoordIndex)
  local tangent = M + 3
  local binormal = M + 4

  RetStr = '<VertexShader>\n<Declaration>\n<Stream>\n'
  RetStr = RetStr .. Register('Float3', 0, 'Position')
  RetStr = RetStr .. Register('Float3', 1, 'Normal')
  for i = 0, M do
    RetStr = RetStr .. Register('Float2', i + 2, 'TexCoord' .. (i + 1))
  end
  RetStr = RetStr .. '</Stream>\n<Stream>\n'
  RetStr = RetStr .. Register('Float3', tangent, 'Tangent')
  RetStr = RetStr .. Register('Float3', binormal, 'Binormal')
  RetStr = RetStr .. '</Stream>\n</Declaration>\n<Code><![CDATA[\n'

  Code = 'vs.1.1\n'
  if Caustic and DiffuseTexCoordIndex ~= BumpTexCoordIndex then
    -- No coordinate set is left for the caustic: the device refuses the
    -- shader, and the material falls to the techniques after this one.
    Code = Code .. '; the bump and diffuse maps use different coordinate sets\nmov oT9, v0\n'
  end
  for row = 0, 2 do
    local axis = ({'x', 'y', 'z'})[row + 1]
    Code = Code .. string.format('dp3 r0.%s, v%i, c%i\n', axis, tangent, 11 + row)
    Code = Code .. string.format('dp3 r1.%s, v%i, c%i\n', axis, binormal, 11 + row)
    Code = Code .. string.format('dp3 r2.%s, v1, c%i\n', axis, 11 + row)
  end
  Code = Code ..
    'm4x4 r3, v0, c4\n' ..
    'add r8, c9, -r3\n' ..
    'dp3 r9.x, r8, r0\n' ..
    'dp3 r9.y, r8, r1\n' ..
    'dp3 r9.z, r8, r2\n' ..
    'dp3 r9.w, r9, r9\n' ..
    'rsq r9.w, r9.w\n' ..
    'mul r9.xyz, r9, r9.w\n' ..
    Light(8, 10, 22, 2, 0, 4) ..
    Light(20, 21, 23, 3, 1, 5) ..
    string.format('add oT0.xy, v%i, c18\n', DiffuseTexCoordIndex + 2)
  if Caustic then
    Code = Code .. 'dp4 oT1.x, r3, c24\n' .. 'dp4 oT1.y, r3, c25\n'
  else
    Code = Code .. string.format('add oT1.xy, v%i, c18\n', BumpTexCoordIndex + 2)
  end
  Code = Code .. 'm4x4 oPos, v0, c0\n'

  RetStr = RetStr .. Code .. ']]></Code>\n</VertexShader>\n'
  return RetStr
end

local Square = 'mul r2, r2, r2\n'
local Sat4 = 'mul_x4_sat r2, r2, r2\n'

-- BumpPS's sharpening steps, on both highlights at once.
local Sharpening = {
  [8] = {Sat4, Sat4, Sat4},
  [7] = {Square, Sat4, Sat4},
  [6] = {Square, Square, Sat4},
  [5] = {Square, Square, Square},
  [4] = {Square, Square},
}

function BumpOnePassPS(SpecularPow, Caustic)
  local steps = Sharpening[SpecularPow] or {Square}
  local bump = Caustic and 't0' or 't1'

  Code = 'ps.1.4\n' ..
    string.format('texld r1, %s\n', bump) ..
    'texld r2, t2\n' ..
    'texld r3, t3\n' ..
    'texcrd r4.rgb, t4\n' ..
    'texcrd r5.rgb, t5\n' ..
    -- s1 in colour, s2 in alpha; both to the 4th power, then sharpened
    'dp3_sat r2.rgb, r2_bx2, r1_bx2\n' ..
    '+dp3_sat r2.a, r3_bx2, r1_bx2\n' ..
    'mul r2, r2, r2\n' ..
    'mul r2, r2, r2\n'
  for _, step in ipairs(steps) do Code = Code .. step end
  Code = Code ..
    'mul r5.rgb, r5, r2.a\n' ..
    'mad_x4 r4.rgb, r4, r2, r5\n' ..
    'phase\n' ..
    'texld r0, t0\n'
  if Caustic then Code = Code .. 'texld r5, t1\n' end
  Code = Code ..
    'dp3_sat r2.rgb, v0_bx2, r1_bx2\n' ..
    '+dp3_sat r2.a, v1_bx2, r1_bx2\n' ..
    'mad r3.rgb, r2.a, c4, c3\n' ..
    'mad r2.rgb, r2, c1, c0\n' ..
    'mul r2.rgb, r2, v0.a\n' ..
    'mad_x4 r2.rgb, r3, v1.a, r2\n' ..
    'add r2.rgb, r2, c6\n' ..
    'mad_sat r0.rgb, r0, r2, r4\n'
  if Caustic then Code = Code .. 'mul_x2 r0.rgb, r0, r5\n' end

  RetStr = '<PixelShader>\n<Code><![CDATA[\n' .. Code .. ']]></Code>\n</PixelShader>\n'
  return RetStr
end
