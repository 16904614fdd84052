-- BumpVS: the vertex shader (vs.1.1) of the per-pixel lit, bump-mapped
-- surface, for meshes whose maps use any texture-coordinate sets.
--
-- Input registers: v0 position, v1 normal, v2 onwards the coordinate sets
-- 0 to M (M the largest index asked for), then the tangent and the
-- binormal in a second stream.
-- Constants the effect file binds:
--   c0-c3   world-view-projection matrix (transposed)
--   c4-c7   world matrix (transposed)
--   c8      light position, world space
--   c9      eye position, world space
--   c10     light attenuation: x, y, z constant, linear and quadratic
--           factors; w the distance up to which the light reaches
--   c11-c13 inverse world matrix, its rows used as the 3x3 normal transform
--   c15     (0.5, 0.5, 0.5, 0.25): bias and scale
--   c16-c19 the diffuse texture transform; c18.xy is its translation
-- Outputs: oT0, oT1 the diffuse and bump coordinates, oT2 the half vector
-- in tangent space (looked up in the normalisation cube map), oT3 the light
-- map's coordinates when there is one, oD0 the attenuation (0.25 / a inside
-- the range), oD1 the tangent-space light vector biased into 0..1.

function VSRegister(Type, Number, Semantics)
  return string.format('<Register Type="%s" Number="%i" Semantics="%s"/> \n', Type, Number, Semantics)
end

function BumpVS(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex)
  local M = math.max(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex)
  local tangent = M + 3
  local binormal = M + 4

  RetStr = '<VertexShader>\n<Declaration>\n<Stream>\n'
  RetStr = RetStr .. VSRegister('Float3', 0, 'Position')
  RetStr = RetStr .. VSRegister('Float3', 1, 'Normal')
  for i = 0, M do
    RetStr = RetStr .. VSRegister('Float2', i + 2, 'TexCoord' .. (i + 1))
  end
  RetStr = RetStr .. '</Stream>\n<Stream>\n'
  RetStr = RetStr .. VSRegister('Float3', tangent, 'Tangent')
  RetStr = RetStr .. VSRegister('Float3', binormal, 'Binormal')
  RetStr = RetStr .. '</Stream>\n</Declaration>\n<Code><![CDATA[\n'

  Code = 'vs.1.1\n'
  -- T, B, N in world space
  for row = 0, 2 do
    local axis = ({'x', 'y', 'z'})[row + 1]
    Code = Code .. string.format('dp3 r0.%s, v%i, c%i\n', axis, tangent, 11 + row)
    Code = Code .. string.format('dp3 r1.%s, v%i, c%i\n', axis, binormal, 11 + row)
    Code = Code .. string.format('dp3 r2.%s, v1, c%i\n', axis, 11 + row)
  end
  Code = Code ..
    -- P, and the light vector L = c8 - P: r5 its squared length, r6 1 / d
    'm4x4 r3, v0, c4\n' ..
    'add r4, c8, -r3\n' ..
    'dp3 r5, r4, r4\n' ..
    'rsq r6, r5.x\n' ..
    'mul r4, r4, r6\n' ..
    -- l' = (l.T, l.B, l.N)
    'dp3 r7.x, r4, r0\n' ..
    'dp3 r7.y, r4, r1\n' ..
    'dp3 r7.z, r4, r2\n' ..
    -- V' = normalise((c9 - P) in tangent space)
    'add r8, c9, -r3\n' ..
    'dp3 r9.x, r8, r0\n' ..
    'dp3 r9.y, r8, r1\n' ..
    'dp3 r9.z, r8, r2\n' ..
    'dp3 r9.w, r9, r9\n' ..
    'rsq r9.w, r9.w\n' ..
    'mul r9.xyz, r9, r9.w\n' ..
    -- h = normalise(l' + V')
    'add r10.xyz, r7, r9\n' ..
    'dp3 r10.w, r10, r10\n' ..
    'rsq r10.w, r10.w\n' ..
    'mul oT2.xyz, r10, r10.w\n' ..
    -- (1, d, d2, 1 / d); a = c10.x + c10.y d + c10.z d2
    'dst r11, r5, r6\n' ..
    'dp3 r11.x, r11, c10\n' ..
    'rcp r11.x, r11.x\n' ..
    'slt r11.y, r11.y, c10.w\n' ..
    'mul r11.x, r11.x, r11.y\n' ..
    'mul oD0, r11.x, c15.w\n' ..
    string.format('add oT0.xy, v%i, c18\n', DiffuseTexCoordIndex + 2) ..
    string.format('add oT1.xy, v%i, c18\n', BumpTexCoordIndex + 2)
  if LightTexCoordIndex > -1 then
    Code = Code .. string.format('mov oT3.xy, v%i\n', LightTexCoordIndex + 2)
  end
  Code = Code ..
    'mad oD1.xyz, r7, c15, c15\n' ..
    'm4x4 oPos, v0, c0\n'

  RetStr = RetStr .. Code .. ']]></Code>\n</VertexShader>\n'
  return RetStr
end
