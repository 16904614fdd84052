-- EnvironmentBumpVS: the vertex shader (vs.1.0) of environment-mapped bump
-- mapping, for EnvironmentBumpPS (texm3x3pad, texm3x3pad, texm3x3vspec).
--
-- Input registers: v0 position, v1 normal, v2 the texture coordinates, and
-- in a second stream v5 the tangent and v6 the binormal.
-- Constants the effect file binds:
--   c0-c3   world-view-projection matrix (transposed)
--   c4      eye position
--   c5-c8   world matrix (transposed)
--   c9-c11  inverse world matrix, its rows as the 3x3 normal transform
--           (read only when bIsFrensel is false)
--   c30     (1, 4000, 0.001, 0): y is added to the squared distance, z
--           scales the distance
-- Outputs: oT0 the normal map's coordinates; oT1, oT2, oT3 the rows of the
-- tangent-to-world matrix (T, B, N as columns) in the order x, z, y, since
-- cube maps are Y up and the scene is Z up; their w the eye vector (x, z, y).
-- k = c30.z * sqrt(|c4 - position|^2 + c30.y) weakens the bumps with the
-- distance: T and B are divided by k (bIsFrensel), else N is multiplied by it.

function EnvironmentBumpVS(bIsFrensel)
  RetStr = '<VertexShader>\n<Declaration>\n<Stream>\n' ..
    '<Register Type="Float3" Number="0" Semantics="Position"/>\n' ..
    '<Register Type="Float3" Number="1" Semantics="Normal"/>\n' ..
    '<Register Type="Float2" Number="2" Semantics="TexCoord1"/>\n' ..
    '</Stream>\n<Stream>\n' ..
    '<Register Type="Float3" Number="5" Semantics="Tangent"/>\n' ..
    '<Register Type="Float3" Number="6" Semantics="Binormal"/>\n' ..
    '</Stream>\n</Declaration>\n<Code><![CDATA[\n'

  Code = 'vs.1.0\n' ..
    'm4x4 oPos, v0, c0\n' ..
    'mov oT0.xy, v2\n'
  if bIsFrensel then
    Code = Code .. 'mov r0.xyz, v5\n' .. 'mov r1.xyz, v6\n' .. 'mov r2.xyz, v1\n'
  else
    for row = 0, 2 do
      local axis = ({'x', 'y', 'z'})[row + 1]
      Code = Code .. string.format('dp3 r0.%s, v5, c%i\n', axis, 9 + row) ..
        string.format('dp3 r1.%s, v6, c%i\n', axis, 9 + row) ..
        string.format('dp3 r2.%s, v1, c%i\n', axis, 9 + row)
    end
  end
  Code = Code ..
    'add r3.xyz, c4, -v0\n' ..
    'dp3 r4.x, r3, r3\n' ..
    'add r4.x, r4.x, c30.y\n' ..
    'rsq r4.y, r4.x\n' ..
    'rcp r4.z, r4.y\n' ..
    'mul r4.w, r4.z, c30.z\n'
  if bIsFrensel then
    Code = Code .. 'rcp r4.w, r4.w\n' .. 'mul r0.xyz, r0, r4.w\n' .. 'mul r1.xyz, r1, r4.w\n'
  else
    Code = Code .. 'mul r2.xyz, r2, r4.w\n'
  end
  Code = Code ..
    -- the eye vector from the world position
    'm4x4 r5, v0, c5\n' ..
    'add r6.xyz, c4, -r5\n' ..
    'dp3 r6.w, r6, r6\n' ..
    'rsq r6.w, r6.w\n' ..
    'mul r6.xyz, r6, r6.w\n' ..
    'mov oT1.x, r0.x\n' .. 'mov oT1.y, r1.x\n' .. 'mov oT1.z, r2.x\n' .. 'mov oT1.w, r6.x\n' ..
    'mov oT2.x, r0.z\n' .. 'mov oT2.y, r1.z\n' .. 'mov oT2.z, r2.z\n' .. 'mov oT2.w, r6.z\n' ..
    'mov oT3.x, r0.y\n' .. 'mov oT3.y, r1.y\n' .. 'mov oT3.z, r2.y\n' .. 'mov oT3.w, r6.y\n'

  RetStr = RetStr .. Code .. ']]></Code>\n</VertexShader>\n'
  return RetStr
end
