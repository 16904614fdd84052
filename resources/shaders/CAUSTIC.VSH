; Caustic: moves each water vertex to where the light ray refracted through
; it meets the flat bottom, and projects that point into the caustic texture.
;   v0 position, v1 normal, v2 texture coordinate (v3 is not read)
;   c0-c3   the grid's translation (transposed)
;   c4-c7   translation x projector view x projection scale (transposed)
;   c8      (bottom height, refraction ratio, 0, 0)
;   c9      the projector's viewing direction
;   c14     (0.5, 0, 0, 0)
;   c15     (normal scale, normal scale, 1, 1)
vs.1.0
; p: the world position
m4x4 r0, v0, c0
; E: the light's direction, normalised
dp3 r1.w, c9, c9
rsq r1.w, r1.w
mul r1.xyz, c9, r1.w
; N: the scaled normal through the rows of c0-c2 (w = 1, so the grid's
; translation is added to it), normalised; against that translation the
; normal scale in c15 sets how strongly the water's slopes bend the light
mul r2.xyz, v1, c15
mov r2.w, c15.w
dp4 r3.x, r2, c0
dp4 r3.y, r2, c1
dp4 r3.z, r2, c2
dp3 r3.w, r3, r3
rsq r3.w, r3.w
mul r3.xyz, r3, r3.w
; d = E.N; s = sqrt(|c14.x - d - c14.x a^2|) with a = c8.y
dp3 r4.x, r1, r3
mul r4.y, c8.y, c8.y
mul r4.y, r4.y, c14.x
add r4.z, c14.x, -r4.x
add r4.z, r4.z, -r4.y
rsq r4.w, r4.z
rcp r4.w, r4.w
; m = d - a s; R = normalise(a m N + E)
mul r4.w, r4.w, c8.y
add r4.w, r4.x, -r4.w
mul r4.w, r4.w, c8.y
mad r5.xyz, r3, r4.w, r1
dp3 r5.w, r5, r5
rsq r5.w, r5.w
mul r5.xyz, r5, r5.w
; H = p + t R on the bottom plane z = c8.x
add r6.x, c8.x, -r0.z
rcp r6.y, r5.z
mul r6.x, r6.x, r6.y
mad r7.xyz, r5, r6.x, r0
mov r7.w, r7.z
m4x4 oPos, r7, c4
mad oD0, r7, c14.x, c14.x
mov oT0, v2
