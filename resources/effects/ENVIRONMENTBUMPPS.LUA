-- EnvironmentBumpPS: the pixel shader (ps.1.0) of environment-mapped bump
-- mapping, for EnvironmentBumpVS. Stage 0 is the normal map; stages 1 and 2
-- take the first two rows of the per-pixel 3x3 product with the expanded
-- normal, stage 3 the third, and looks the environment cube map up with the
-- eye vector (the w of coordinates 1 to 3) reflected about that normal.
-- The colour is the environment's texel.

function EnvironmentBumpPS()
  RetStr = '<PixelShader>\n<Code><![CDATA[\n' ..
    'ps.1.0\n' ..
    'tex t0\n' ..
    'texm3x3pad t1, t0_bx2\n' ..
    'texm3x3pad t2, t0_bx2\n' ..
    'texm3x3vspec t3, t0_bx2\n' ..
    'mov r0, t3\n' ..
    ']]></Code>\n</PixelShader>\n'
  return RetStr
end
