-- BumpPS: the pixel shader (ps.1.1) of the per-pixel lit, bump-mapped
-- surface drawn with BumpVS.
--
-- Textures: stage 0 the diffuse map, stage 1 the normal map, stage 2 the
-- normalisation cube map (looked up with the half vector), stage 3 the light
-- map when bLight is true.
-- Constants: c0 ambient light, c1 diffuse light, c2 specular light.
-- Inputs: v0 the attenuation A, v1 the tangent-space light vector, biased.
--
-- s = saturate(h . n) is raised to the 4th power and then sharpened by up
-- to three more steps chosen by SpecularPow (square: s * s; sat4: 4 * s * s
-- clamped to 1); D = c0 + saturate(l . n) * c1.
-- Colour = D * light * diffuse + S * s, with light the light map times 2
-- (else A times 4) and S = c2 times the light map times 2 (else A times 4).

local Square = 'mul r0.a, r0.a, r0.a\n'
local Sat4 = 'mul_x4_sat r0.a, r0.a, r0.a\n'

local Sharpening = {
  [8] = {Sat4, Sat4, Sat4},
  [7] = {Square, Sat4, Sat4},
  [6] = {Square, Square, Sat4},
  [5] = {Square, Square, Square},
  [4] = {Square, Square, nil},
}

function BumpPS(SpecularPow, bLight)
  local steps = Sharpening[SpecularPow] or {Square, nil, nil}
  local function Paired(step)
    if step then return '+' .. step end
    return ''
  end

  Code = 'ps.1.1\n' ..
    'tex t0\n' ..
    'tex t1\n' ..
    'tex t2\n'
  if bLight then Code = Code .. 'tex t3\n' end
  Code = Code ..
    'dp3_sat r0.rgb, v1_bx2, t1_bx2\n' ..
    '+dp3_sat r0.a, t2_bx2, t1_bx2\n' ..
    'mad r0.rgb, r0, c1, c0\n' ..
    '+mul r0.a, r0.a, r0.a\n' ..
    'mul r0.a, r0.a, r0.a\n'
  if bLight then
    Code = Code .. 'mul_x2 r1.rgb, t3, c2\n' .. Paired(steps[1]) ..
      'mul_x2 r0.rgb, r0, t3\n' .. Paired(steps[2])
  else
    Code = Code .. 'mul_x4 r1.rgb, v0, c2\n' .. Paired(steps[1]) ..
      'mul_x4 r0.rgb, r0, v0\n' .. Paired(steps[2])
  end
  if steps[3] then Code = Code .. steps[3] end
  Code = Code .. 'mul r1.rgb, r1, r0.a\n' ..
    'mad r0.rgb, r0, t0, r1\n'
  if bLight then
    Code = Code .. '+mov_x4 r0.a, v0.a\n'
  else
    Code = Code .. '+mov r0.a, t0.a\n'
  end

  RetStr = '<PixelShader>\n<Code><![CDATA[\n' .. Code .. ']]></Code>\n</PixelShader>\n'
  return RetStr
end
